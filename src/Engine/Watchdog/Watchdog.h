#pragma once

#include "Base/Queue.h"
#include "Engine/Refresh.h"
#include "Engine/Watchdog/ExitDNSNotes.h"
#include "Engine/Watchdog/RouteRepairs.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// Checks the sessions on its timers and repairs what fails. Does nothing before the start and after the shutdown.
class Watchdog {
public:
    explicit Watchdog(EngineContext& context)
        : engine(context), exitDNSNotes(context), lostRouteRepairs(context, [this] { tick(); }) {}

    void startTimers();
    void stopTimers() {
        timers.reset();
        lostRouteRepairs.stop();
    }
    /// Timers whose periods stay the same keep their phase, however often a configuration is sent.
    void restartTimersIfNeeded();

    /// The long round: puts routes and resolver files right and checks every session.
    void tick();
    /// The short round: follows the physical network and notices a wake. With `Refresh::now`, the long round runs
    /// too, where it otherwise waits for its own timer.
    void monitor(Refresh longRound);
    void wokeUp();
    /// Another program deleted or replaced a route, or took a tunnel's link down: what it took of ours is put back
    /// now, and a few times a second at most.
    void repairLostRoutes(const RouteLosses& losses);
    /// Where the traffic of a profile or exit would go right now. The kernel and the relay are asked away from the
    /// queue, and the answer comes back to it.
    /// Its lookups run behind root's and the helper's own work when a user other than root asked.
    void probe(UUID id, uid_t user, std::function<void(HelperResponse)> answer);

private:
    struct Periods {
        Seconds tick;
        Seconds ping;

        bool operator==(const Periods&) const = default;
    };
    struct Timers {
        Periods periods;
        WorkItem tick;
        WorkItem ping;
        WorkItem monitor;
    };

    Periods wantedPeriods() const;

    EngineContext& engine;
    ExitDNSNotes exitDNSNotes;
    std::optional<Timers> timers;
    RouteRepairs lostRouteRepairs;
};

} // namespace nimbrel
