#include "Engine/Watchdog/RouteRepairs.h"

#include <unordered_set>

#include "Base/Collections.h"
#include "Base/TestControl.h"
#include "Engine/EngineContext.h"
#include "Engine/Lifetime.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/Watchdog/Inspection.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr std::size_t destinationsNamed = 4;

std::string destinationsText(const std::vector<IPv4Network>& destinations) {
    std::vector<IPv4Network> named(destinations.begin(),
                                   destinations.begin() + std::min(destinations.size(), destinationsNamed));
    std::string text = Text::join(named, ", ");
    if (destinations.size() > named.size()) text += tr(" и ещё %@", destinations.size() - named.size());
    return text;
}

} // namespace

RouteLosses ownLosses(const RouteLosses& told, const InstalledRoutes& installed) {
    std::unordered_set<IPv4Network> ours;
    for (const auto& [spec, purpose] : installed) ours.insert(spec.destination);
    RouteLosses own{.overrun = told.overrun, .linkDown = told.linkDown, .fence = told.fence};
    for (IPv4Network destination : told.deleted) {
        if (ours.contains(destination)) own.noteDeleted(destination);
    }
    for (IPv4Network destination : told.replaced) {
        if (ours.contains(destination)) own.noteReplaced(destination);
    }
    return own;
}

void RouteRepairs::heard(const RouteLosses& losses) {
    // The lab's probe leaves the repairs to the watchdog's tick for the run that must see what they close.
    static const bool leftToTheTick = testControlIsOn("NIMBREL_TEST_REPAIRS_AT_THE_TICK_ONLY");
    if (losses.empty() || leftToTheTick) return;
    Seconds uptime = engine.environment.clock->uptime();
    if (!losses.deleted.empty() || !losses.replaced.empty()) {
        if (episode.begins(uptime)) episodeTold = false;
    }
    pending.merge(losses);
    lastHeard = uptime;
    if (nextPass.isPending()) return;
    if (Seconds delay = pace.delayForLoss(uptime); delay > 0) return schedule(delay);
    burstBegan = uptime;
    passOnceQuiet();
}

void RouteRepairs::schedule(Seconds delay) {
    nextPass = engine.scheduler.schedule(delay, [this] { pass(); });
}

/// A pass in the middle of a flush reads a table that still holds the narrow routes that are about to go, and puts
/// back only the wide ones: until the next pass, the exit's halves would carry a corporate network's traffic. The
/// table of standby routes refuses that traffic meanwhile, so the pass waits until the kernel falls quiet.
void RouteRepairs::passOnceQuiet() {
    Seconds waitFrom = engine.environment.clock->uptime();
    nextPass = engine.scheduler.schedule(RouteRepairPace::quietBeforePass, [this, waitFrom] {
        bool heardMeanwhile = lastHeard > waitFrom;
        bool waitedLongest = engine.environment.clock->uptime() - burstBegan >= RouteRepairPace::longestWait;
        heardMeanwhile && !waitedLongest ? passOnceQuiet() : pass();
    });
}

void RouteRepairs::pass() {
    if (!engine.lifetime.bootstrapped()) return;
    RouteLosses losses = std::exchange(pending, {});
    bool tellsEachRoute = !episodeTold;
    std::optional<ReconcileReport> report;
    if (!losses.linkDown) report = repairRoutes(engine, tellsEachRoute ? RepairNotes::eachRoute : RepairNotes::none);
    if (!report) checkEverything();
    if (!losses.deleted.empty() || !losses.replaced.empty()) {
        if (!std::exchange(episodeTold, true)) recordEpisode(losses);
    }
    bool failures = report && !report->failed.empty();
    if (auto retry = pace.passed(engine.environment.clock->uptime(), failures); retry && !nextPass.isPending()) {
        schedule(*retry);
    }
}

void RouteRepairs::recordEpisode(const RouteLosses& losses) const {
    std::vector<std::string> deeds;
    if (!losses.deleted.empty()) {
        deeds.push_back(tr("другая программа сняла маршруты Davazura: %@", destinationsText(losses.deleted)));
    }
    if (!losses.replaced.empty()) {
        deeds.push_back(tr("другая программа поставила свои маршруты вместо маршрутов Davazura: %@",
                           destinationsText(losses.replaced)));
    }
    engine.watchdogLog.record(
        std::nullopt, LogVerdict::failed, tr("Маршруты"), Text::join(deeds, "; "),
        tr("поставлены заново сразу, а если это повторяется, то не чаще нескольких раз в секунду"));
}

} // namespace nimbrel
