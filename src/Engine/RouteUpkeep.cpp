/*
 * Brings the kernel's routes in line with the sessions. reconcile turns the internal sessions and
 * the exit into planner inputs, and the resulting plan passes through the packet fence, the
 * reconciler, the ledger, the logs and finally the connection resets, in that order. The planner
 * and the fence get the same inputs, so both describe the same moment. A fence or reset that
 * reports a problem is logged and the pass goes on; failed routes and removals are also returned
 * to the caller in the report.
 */
#include "Engine/RouteUpkeep.h"

#include "Base/Collections.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/LedgerFile.h"
#include "Engine/NetworkView.h"
#include "Engine/Routing/PacketFencePlan.h"
#include "Engine/Routing/RoutePlanner.h"
#include "Engine/SessionTable.h"
#include "Engine/StoredState.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"
#include "Platform/FenceKeeping.h"

namespace nimbrel {
namespace {

// A session that failed for good gives neither server nor interface, yet its networks and
// `blackhole` are still passed on. One that waits for secrets or is paused loses only the server
// here; its interface depends on routesActive. Standby is asked for only together with the
// blackhole.
InternalRouteInput routeInput(const InternalSession& session, bool blackhole, bool standby) {
    bool failed = session.hasFailedForGood();
    bool standsBack = session.phase == SessionPhase::waitingSecrets || session.phase == SessionPhase::paused;
    return {
        .id = session.id,
        .name = session.profile.displayName(),
        .server = failed || standsBack ? std::nullopt : session.serverAddress,
        .interface = session.routesActive && !failed ? session.tunnelInterface : std::nullopt,
        .networks = session.profile.networks(),
        .dnsServer = session.effectiveDNS(),
        .resolved = session.resolvedAddresses(),
        .blackhole = blackhole,
        .viaExit = session.profile.viaExit,
        .standby = blackhole && standby,
    };
}

// A report lists routes of various purposes; only the direct ones mark destinations that have left
// the exit's path.
std::vector<IPv4Network> directDestinations(const std::vector<PlannedRoute>& routes) {
    return compactMapped(routes, [](const PlannedRoute& route) {
        return route.purpose == RoutePurpose::direct() ? std::optional(route.spec.destination) : std::nullopt;
    });
}

} // namespace

// `reconciler` is declared before `engine` and so is initialised first, which is why it takes the
// routes from `context` and not from the still unbound `engine`.
RouteUpkeep::RouteUpkeep(EngineContext& context) : reconciler(context.environment.routes), engine(context) {}

ReconcileReport RouteUpkeep::reconcile(const RoutingTable* table, const PurposeTest& verify, RepairNotes notes) {
    auto internals = internalRouteInputs();
    auto exit = exitRouteInput();
    RoutePlan plan = RoutePlanner::plan(engine.network.physical, internals, exit, engine.environment.texts);
    for (const std::string& note : plan.notes)
        engine.watchdogLog.recordOnce(LogVerdict::ok, tr("Маршруты"), note, tr("ничего"));
    // Before the routes: what they begin to carry is let through first, and what they stop carrying is still refused
    // by them until they change.
    fencePackets(PacketFencePlan::fence(plan, internals, exit, engine.network.physical));

    ReconcileReport report = reconciler.apply(plan, table, verify);
    // Adopted routes and failures count as well as changes, and a ledger that is behind is saved
    // even when this pass changed nothing.
    bool failures = !report.failed.empty() || !report.failedRemovals.empty();
    // Before the log, which takes a while for thousands of routes: until now a crash would leave them unrecorded.
    if (report.changed() || report.adopted > 0 || failures || engine.ledger.isBehind()) engine.ledger.saveLedger();
    logRouteChanges(report, notes);
    // Only newly added routes count as moved to the direct path. Those in `report.repaired`, which
    // had vanished and were put back, close no connections.
    resetMovedConnections(directDestinations(report.added), report.noLongerDirect);
    return report;
}

void RouteUpkeep::fencePackets(const PacketFence& wanted) {
    FenceKeeping* fence = engine.environment.fence.get();
    if (!fence) return;
    // A problem is only logged: the caller applies the routes all the same.
    if (auto problem = fence->fencePackets(wanted)) {
        engine.watchdogLog.recordOnce(LogVerdict::failed, tr("Маршруты"), tr("фильтр пакетов не встал: %@", *problem),
                                      tr("повтор на следующей сверке"));
    }
}

void RouteUpkeep::resetMovedConnections(const std::vector<IPv4Network>& added,
                                        const std::vector<IPv4Network>& removed) {
    const auto& exit = engine.sessions.exit;
    // Only a running exit with active routes and a tunnel address has connections to move; in
    // other states both lists are ignored.
    if (!exit || !exit->routesActive || exit->phase != SessionPhase::running) return;
    auto tunnelAddress = exit->profile.tunnelIPv4();
    if (!tunnelAddress) return;

    ConnectionResetting& connections = *engine.environment.connectionReset;
    // Connections to newly direct destinations were opened through the exit, so they are found by
    // the tunnel's address as their source.
    if (auto problem = added.empty() ? std::nullopt : connections.reset(*tunnelAddress, added)) {
        engine.logs.connection(
            exit->id, tr("Vodevov: соединения через выход к адресам «прямо в интернет» не закрылись: %@", *problem));
    }
    const auto& physical = engine.network.physical;
    // The other way round: these were opened directly and carry the physical address. When the
    // physical network is unknown there is no source to look for, and the step is skipped.
    if (auto problem = removed.empty() || !physical ? std::nullopt : connections.reset(physical->address, removed)) {
        engine.logs.connection(
            exit->id, tr("Vodevov: прямые соединения к адресам, вернувшимся в выход, не закрылись: %@", *problem));
    }
}

std::vector<InternalRouteInput> RouteUpkeep::internalRouteInputs() const {
    bool standby = engine.environment.routes->keepsStandbyRoutes();
    auto inputs = mapped(engine.sessions.orderedInternalSessions(), [&](const auto& session) {
        return routeInput(*session, engine.sessions.isEnabled(CheckKind::blackhole, session->id), standby);
    });
    // A program logs out after its session has stopped, the way that it came, even when a direct network or the
    // exit would now take its gateway.
    for (const InternalRouteInput& gateway : engine.internals.gatewaysInUse()) {
        // The comparison is by server and covers gateways appended earlier in this loop, so two
        // with the same server give one input. A session that has failed or is paused has no
        // server in `inputs`, so its gateway in use does not match it and is added.
        bool isPlanned = std::ranges::find(inputs, gateway.server, &InternalRouteInput::server) != inputs.end();
        if (!isPlanned) inputs.push_back(gateway);
    }
    return inputs;
}

std::optional<ExitRouteInput> RouteUpkeep::exitRouteInput() const {
    auto exit = engine.sessions.activeExit();
    if (!exit) return std::nullopt;
    // The physical network's DNS servers need the direct path only when there are direct domains
    // to ask them about; otherwise the list stays empty.
    bool asksPhysicalDNS = !engine.state.directDomainNames().empty();
    bool blackhole = engine.sessions.isEnabled(CheckKind::blackhole, exit->id);
    return ExitRouteInput{
        .id = exit->id,
        .endpoint = exit->endpoint,
        .interface = exit->routesActive ? exit->utun : std::nullopt,
        .blackhole = blackhole,
        .directNetworks = engine.state.directNetworks(),
        .directResolved = engine.direct.directAddresses(),
        .directDNS = asksPhysicalDNS ? engine.network.physicalDNS() : std::vector<IPv4Address>{},
        .internalNetworks = engine.state.internalNetworks(),
        .standby = blackhole && engine.environment.routes->keepsStandbyRoutes(),
    };
}

void RouteUpkeep::logRouteChanges(const ReconcileReport& report, RepairNotes notes) {
    const auto& exit = engine.sessions.exit;
    // The standby routes are the kill switch's working parts: they change nothing that traffic does, so they are
    // told of only when they fail.
    auto log = [&](const PlannedRoute& route, const std::string& text) {
        if (route.purpose.isStandby()) return;
        // A route without an owner is told of in the exit's log, and without an exit it is not
        // logged at all.
        if (auto owner = route.purpose.owner(); owner || exit) engine.logs.connection(owner ? *owner : exit->id, text);
    };
    for (const PlannedRoute& route : report.added) {
        log(route, tr("Vodevov: маршрут %@ поставлен (%@)", route.spec, route.purpose.title()));
    }
    for (const PlannedRoute& route : report.repaired) {
        // Leaves this loop only; the replaced and failed routes below are still logged.
        if (notes == RepairNotes::none) break;
        log(route, tr("Vodevov: маршрут %@ пропадал и поставлен заново (%@)", route.spec, route.purpose.title()));
    }
    for (const PlannedRoute& route : report.replacedForeign) {
        log(route, tr("Vodevov: чужой маршрут на %@ заменён своим", route.spec.destination));
    }
    // Does not go through `log`, which would silence a standby route that failed.
    for (const auto& [route, reason] : report.failed) {
        auto owner = route.purpose.owner();
        if (owner || exit)
            engine.logs.connection(owner ? *owner : exit->id,
                                   tr("Vodevov: маршрут %@ не встал: %@", route.spec, reason));
    }

    // A failed removal has a route but no purpose, and hence no owner whose connection log could
    // take it, so it goes to the watchdog log.
    auto logLeftToRetry = [&](const std::string& result) {
        engine.watchdogLog.recordOnce(LogVerdict::failed, tr("Маршруты"), result,
                                      tr("остаётся в ledger.json, повтор на следующей сверке"));
    };
    for (const auto& [spec, reason] : report.failedRemovals) {
        logLeftToRetry(tr("маршрут %@ не снялся: %@", spec, reason));
    }
    if (report.tableUnreadable) logLeftToRetry(tr("таблица маршрутов не читается, лишнее не снято"));

    // A removed route has no purpose any more, so it is known whose it was only when there is just one session.
    const auto& internals = engine.sessions.internals;
    auto removed = filtered(report.removed, [](const RouteSpec& spec) { return !spec.isStandby(); });
    // One internal session without an exit, or an exit alone, makes 1 and is logged. An exit with
    // one internal session makes 2, and the removal is left out. The sum of 1 also ensures that
    // `internals` is not empty when there is no exit, so begin() may be read.
    if (!removed.empty() && internals.size() + (exit ? 1 : 0) == 1) {
        engine.logs.connection(exit ? exit->id : internals.begin()->first,
                               tr("Vodevov: сняты маршруты %@", Text::join(removed, ", ")));
    }
}

} // namespace nimbrel
