#pragma once

#include "Base/Queue.h"
#include "Engine/Watchdog/RouteRepairPace.h"
#include "Platform/RouteLosses.h"

namespace nimbrel {

struct EngineContext;
class InstalledRoutes;
struct ReconcileReport;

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
    /// Tells of the episode under way, if it has more to tell.
    void stop();

private:
    /// What the passes of one episode did with what was lost, beside the fence's own repairs.
    struct Tally {
        /// Passes that found something lost.
        std::size_t losses = 0;
        std::size_t putBack = 0;
        std::vector<std::string> notPutBack;
        /// Those that came after the first record.
        bool untold = false;
    };

    void pass();
    void passOnceQuiet();
    void schedule(Seconds delay);
    /// The first pass of an episode writes what it found and did; later ones are counted, and told at its end.
    void tell(const RouteLosses& losses, const ReconcileReport* report);
    void endEpisode();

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
    bool episodeRecorded = false;
    Tally tally;
    WorkItem episodeEnd;
};

} // namespace nimbrel
