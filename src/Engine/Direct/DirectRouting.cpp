/*
 * Looks up the direct list's domains in passes off the engine's queue and brings the results back
 * into the records and the routes. One pass runs at a time; a request that comes meanwhile waits
 * in a single slot until finishPass starts it. Clearing the records marks the running pass stale,
 * and its results are then dropped on arrival. The direct list is read anew at each step, so
 * results are recorded against the list as it stands when the pass ends.
 */
#include "Engine/Direct/DirectRouting.h"

#include "Engine/NetworkView.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr Seconds passBudget = 8;
constexpr std::size_t lookupsAtOnce = 16;

} // namespace

std::vector<IPv4Address> DirectRouting::directAddresses() const {
    return known.addresses(engine.state.directDomainNames());
}

std::vector<DomainStatus> DirectRouting::directStatuses() const {
    return known.statuses(engine.state.directDomainNames());
}

void DirectRouting::dropUnlistedRecords() {
    known.dropUnlisted(engine.state.directDomainNames());
}

void DirectRouting::clearRecords() {
    known = {};
    // Harmless when no pass runs, since refreshDirectDomains resets it before the next one starts.
    passIsStale = true;
    nextPass.reset();
    directLookupChanged = false;
}

void DirectRouting::refreshDirectDomains(Refresh refresh) {
    if (!engine.network.physical) return;
    Date now = engine.scheduler.now();
    dropUnlistedRecords();
    known.forgetIdleSubdomains(now);
    if (passInFlight) {
        // A waiting request is never weakened: now followed by whenDue stays now, while whenDue
        // followed by now becomes now.
        nextPass = refresh == Refresh::now ? Refresh::now : nextPass.value_or(Refresh::whenDue);
        return;
    }
    auto names = known.due(engine.state.directDomainNames(), refresh, now);
    if (names.empty()) return;
    NameLookups lookups{engine.environment.network, engine.network.physicalDNS(), engine.network.physical->interface};
    if (lookups.servers.empty()) return;

    passInFlight = true;
    passIsStale = false;
    engine.scheduler.offload(
        [lookups, names] { return lookups.lookupWithin(passBudget, names, lookupsAtOnce); },
        [this, refresh](const std::vector<NamedLookup>& results) { finishPass(results, refresh); });
}

void DirectRouting::finishPass(const std::vector<NamedLookup>& results, Refresh refresh) {
    passInFlight = false;
    // Emptied before the early return, so that a request does not outlive the exit it was made
    // for.
    auto requested = std::exchange(nextPass, std::nullopt);
    if (!engine.sessions.activeExit()) return;

    if (!passIsStale && !results.empty()) {
        auto before = directAddresses();
        known.recordLookups(results, engine.state.directDomainNames(), engine.scheduler.now());
        if (directAddresses() != before) {
            if (refresh == Refresh::whenDue) directLookupChanged = true;
            engine.routes.reconcile();
        }
        engine.snapshots.publish();
    }
    // After a stale pass too: the request is then the first refresh of the exit that has started meanwhile.
    if (requested) refreshDirectDomains(*requested);
}

} // namespace nimbrel
