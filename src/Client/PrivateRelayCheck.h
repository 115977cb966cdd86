#pragma once

#include "Base/Task.h"
#include "IPC/EngineSnapshot.h"

namespace nimbrel {

struct ClientContext;

/// Finds the connections whose internal names the helper resolves and the system does not.
class PrivateRelayCheck {
public:
    explicit PrivateRelayCheck(ClientContext& context) : client(context) {}

    /// Does not wait for the lookups.
    void startIfDue();
    /// Does nothing while another check runs.
    Task<> check();
    /// Drops the suspects that no longer have a name to test.
    void trimSuspects(const EngineSnapshot& snapshot);

private:
    ClientContext& client;
    std::optional<Date> lastStart;
    bool running = false;
};

} // namespace nimbrel
