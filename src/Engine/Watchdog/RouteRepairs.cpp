#include "Engine/Watchdog/RouteRepairs.h"

#include <unordered_set>

#include "Base/Collections.h"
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

/// The first few, and how many more.
std::string joinedNamed(const std::vector<std::string>& texts) {
    std::vector<std::string> named(texts.begin(), texts.begin() + std::min(texts.size(), destinationsNamed));
    std::string text = Text::join(named, ", ");
    if (texts.size() > named.size()) text += tr(" и ещё %@", texts.size() - named.size());
    return text;
}

std::string destinationsText(const std::vector<IPv4Network>& destinations) {
    return joinedNamed(mapped(destinations, [](IPv4Network destination) { return destination.cidr(); }));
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
    if (losses.empty()) return;
    Seconds uptime = engine.environment.clock->uptime();
    if (!losses.deleted.empty() || !losses.replaced.empty() || !losses.fence.empty()) {
        if (episode.begins(uptime)) {
            endEpisode();
            episodeTold = false;
        }
        episodeEnd = engine.scheduler.schedule(RouteLossEpisode::quiet, [this] { endEpisode(); });
    }
    pending.merge(losses);
    lastHeard = uptime;
    if (nextPass.isPending()) return;
    if (Seconds delay = pace.delayForLoss(uptime); delay > 0) return schedule(delay);
    burstBegan = uptime;
    passOnceQuiet();
}

void RouteRepairs::stop() {
    nextPass.cancel();
    episodeEnd.cancel();
    endEpisode();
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
    if (!losses.deleted.empty() || !losses.replaced.empty() || !losses.fence.empty()) {
        episodeTold = true;
        tell(losses, report ? &*report : nullptr);
    }
    bool failures = report && !report->failed.empty();
    if (auto retry = pace.passed(engine.environment.clock->uptime(), failures); retry && !nextPass.isPending()) {
        schedule(*retry);
    }
}

namespace {

/// What a pass did with the destinations lost, and what the fence had put back before it.
struct Outcome {
    std::vector<std::string> putBack;
    std::vector<std::string> notPutBack;
};

Outcome outcomeOf(const RouteLosses& losses, const ReconcileReport* report) {
    // A flush that the kernel tells in several bursts has the fence put the same route back for each.
    Outcome outcome{uniqued(losses.fence.putBack), uniqued(losses.fence.notPutBack)};
    std::unordered_set<IPv4Network> lost(losses.deleted.begin(), losses.deleted.end());
    lost.insert(losses.replaced.begin(), losses.replaced.end());
    if (!report) {
        // Another program's full tunnel, or a link taken down: the whole check judges, and tells of it.
        for (IPv4Network destination : lost) {
            outcome.notPutBack.push_back(tr("%@ (решает полная проверка)", destination.cidr()));
        }
        return outcome;
    }
    std::unordered_set<IPv4Network> told;
    for (const auto* routes : {&report->repaired, &report->replacedForeign, &report->added}) {
        for (const PlannedRoute& planned : *routes) {
            IPv4Network destination = planned.spec.destination;
            if (lost.contains(destination) && told.insert(destination).second)
                outcome.putBack.push_back(destination.cidr());
        }
    }
    for (const ReconcileReport::Failure& failure : report->failed) {
        IPv4Network destination = failure.route.spec.destination;
        if (lost.contains(destination) && told.insert(destination).second)
            outcome.notPutBack.push_back(destination.cidr() + " (" + failure.reason + ")");
    }
    // What is left is not planned any more, or its check is off: nothing was done, and nothing is said.
    return outcome;
}

} // namespace

void RouteRepairs::tell(const RouteLosses& losses, const ReconcileReport* report) {
    Outcome outcome = outcomeOf(losses, report);
    if (outcome.putBack.empty() && outcome.notPutBack.empty()) return;
    if (episodeRecorded) {
        ++tally.losses;
        tally.putBack += outcome.putBack.size();
        tally.notPutBack.insert(tally.notPutBack.end(), outcome.notPutBack.begin(), outcome.notPutBack.end());
        tally.untold = true;
        return;
    }
    episodeRecorded = true;
    tally = {.losses = 1, .putBack = outcome.putBack.size(), .notPutBack = outcome.notPutBack};

    std::vector<std::string> deeds;
    if (!losses.deleted.empty()) {
        deeds.push_back(tr("другая программа сняла маршруты Davazura: %@", destinationsText(losses.deleted)));
    }
    if (!losses.replaced.empty()) {
        deeds.push_back(tr("другая программа поставила свои маршруты вместо маршрутов Davazura: %@",
                           destinationsText(losses.replaced)));
    }
    if (!losses.fence.empty()) deeds.push_back(tr("другая программа сняла правила или таблицы Davazura"));
    std::vector<std::string> done;
    if (!outcome.putBack.empty()) done.push_back(tr("поставлены заново сразу: %@", joinedNamed(outcome.putBack)));
    if (!outcome.notPutBack.empty()) done.push_back(tr("не поставлены: %@", joinedNamed(outcome.notPutBack)));
    engine.watchdogLog.record(std::nullopt, LogVerdict::failed, tr("Маршруты"), Text::join(deeds, "; "),
                              Text::join(done, "; "));
}

void RouteRepairs::endEpisode() {
    bool untold = std::exchange(tally.untold, false);
    episodeRecorded = false;
    if (!untold) return;
    Tally told = std::exchange(tally, {});
    std::string done = tr("поставлено заново: %@", told.putBack);
    if (!told.notPutBack.empty()) done += "; " + tr("не поставлены: %@", joinedNamed(told.notPutBack));
    engine.watchdogLog.record(
        std::nullopt, verdictOf(told.notPutBack.empty()), tr("Маршруты"),
        tr("другая программа отнимала маршруты или правила Davazura; потерь за эпизод: %@", told.losses), done);
}

} // namespace nimbrel
