#pragma once

#include "Engine/EngineContext.h"
#include "Engine/Exit/PathMTUSearch.h"
#include "Engine/ExitSession.h"

namespace nimbrel {

/// Keeps the tunnel's MTU at what the path to the server carries, and never above the profile's value.
class ExitMTU {
public:
    ExitMTU(EngineContext& context, ExitSession& record) : engine(context), session(record) {}

    /// What to give an interface that is being set up: the last measurement, if it was of this same path.
    int initialValue() const;
    /// Both return at once; the search runs off the queue.
    void measure();
    void measureIfDue();

private:
    std::string currentPath() const;
    PathMTUSearch search() const;
    void adopt(const std::string& path, const PathMTUSearch::Result& result);
    void set(int mtu);

    EngineContext& engine;
    ExitSession& session;
};

} // namespace nimbrel
