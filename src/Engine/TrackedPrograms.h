#pragma once

#include <memory>
#include <vector>

#include "Engine/EngineContext.h"

namespace nimbrel {

class ManagedProcess;

/// The launched programs that may still run. They survive the helper's death, so the ledger lists them.
class TrackedPrograms {
public:
    explicit TrackedPrograms(EngineContext& context) : engine(context) {}

    void track(std::shared_ptr<ManagedProcess> program);
    void untrackFinished();
    /// For programs that were told to end: waits up to 3 s, then kills those that still run.
    void awaitEnd();
    /// Tells every one that still runs to end, and waits for them as `awaitEnd` does.
    void endAll();

private:
    void record();

    EngineContext& engine;
    std::vector<std::shared_ptr<ManagedProcess>> programs;
};

} // namespace nimbrel
