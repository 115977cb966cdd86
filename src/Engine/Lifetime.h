#pragma once

#include "Engine/EngineContext.h"
#include "Engine/StoredState.h"
#include "Engine/TunnelEngine.h"

namespace nimbrel {

/// How the engine comes to life, and how it leaves the machine as it found it.
class Lifetime {
public:
    explicit Lifetime(EngineContext& context) : engine(context) {}

    /// From the moment the start begins, until the shutdown: a late round would put back what that has undone.
    bool bootstrapped() const { return started && !ended; }

    /// Undoes what an earlier run left, loads the state and starts what was on. Only the first call does anything.
    StartOutcome bootstrap();
    /// Only the undoing.
    LeftoverCleanUp cleanUp();
    /// Where the platform keeps the previous run's reject routes and exit settings over a restart, lets go of those
    /// that no session has taken over.
    void settleProtection();
    /// Stops the timers and every session, and undoes every change. Only forgetting what was on can fail.
    WriteFailure teardown(bool forgetEnabled);
    StopOutcome shutdown();
    /// Ends the programs and nothing else. The caller ends the process before another job can react to their ends.
    void handOver();

    void networkChanged();
    void wake();

private:
    /// Whatever the ledger, the split DNS or the fence still hold.
    bool somethingIsLeftToUndo() const { return !leftToUndo().empty(); }
    /// The same, one text each.
    std::vector<std::string> leftToUndo() const;
    std::vector<std::string> fenceLeft() const;
    /// Everything of the fence that stands, whatever made it; what would not go is recorded.
    void removeTheFence();
    /// What of the fence the run before left and nobody wants now, once the first reconciliation has said what is.
    void removeUnwantedFence();
    /// Whether the run before had left anything.
    bool recoverLeftovers();
    /// The names of the domains that the run before had set refuse until their sessions are back, and their settings
    /// stay until then.
    void holdNamesOver();
    std::vector<int> leftoverPrograms();
    struct LeftoverRoutes {
        std::size_t removed;
        /// Kept on purpose, to protect the sessions until they are back.
        std::size_t kept;
    };
    LeftoverRoutes removeLeftoverRoutes();
    void removeOurRoutes();
    void ensureDirectory(const std::string& path, int mode) const;

    EngineContext& engine;
    bool started = false;
    bool ended = false;
    StartOutcome startOutcome;
};

} // namespace nimbrel
