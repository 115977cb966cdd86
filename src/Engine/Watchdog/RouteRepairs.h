#pragma once

#include "Base/Queue.h"
#include "Engine/Watchdog/RouteRepairPace.h"
#include "Platform/RouteLosses.h"

namespace nimbrel {

struct EngineContext;
class InstalledRoutes;

/// Of what the kernel told, the losses of the helper's own destinations: another program's change of its own routes
/// is none of the helper's business.
RouteLosses ownLosses(const RouteLosses& told, const InstalledRoutes& installed);

/// Puts back at once the routes that another program deleted or displaced, at a bounded pace.
class RouteRepairs {
public:
    /// `fullCheck` runs the watchdog's whole round, for what only the checks can judge: a tunnel's link taken down,
    /// another program's full tunnel, a table that cannot be read.
    RouteRepairs(EngineContext& context, Job fullCheck) : engine(context), checkEverything(std::move(fullCheck)) {}

    /// `losses` are the helper's own.
    void heard(const RouteLosses& losses);
    void stop() { nextPass.cancel(); }

private:
    void pass();
    void passOnceQuiet();
    void schedule(Seconds delay);
    void recordEpisode(const RouteLosses& losses) const;

    EngineContext& engine;
    Job checkEverything;
    RouteLosses pending;
    /// Uptimes of the first loss that found no pass due, and of the last loss heard.
    Seconds burstBegan = 0;
    Seconds lastHeard = 0;
    WorkItem nextPass;
    RouteRepairPace pace;
    RouteLossEpisode episode;
    /// The episode's first pass tells of each route in the connection logs, and the later ones are quiet.
    bool episodeTold = false;
};

} // namespace nimbrel
