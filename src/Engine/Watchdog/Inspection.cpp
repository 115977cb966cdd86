/*
 * Carries out one tick of the watchdog: reads the routing table, refreshes names, reconciles
 * routes and resolver files, then hands the collected results to the checks of each internal
 * session and of the exit. The order matters, because routes must be reconciled against the
 * refreshed addresses and the checks judge what the repairs reported. A shorter path repairs
 * routes alone, through the same filter of enabled checks, so a switched-off check holds back its
 * repairs on both paths.
 */
#include "Engine/Watchdog/Inspection.h"

#include "Engine/Direct/DirectRouting.h"
#include "Engine/NetworkView.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/SessionTable.h"
#include "Engine/Watchdog/ExitChecks.h"
#include "Engine/Watchdog/InternalChecks.h"

namespace nimbrel {
namespace {

/// The check whose being on lets a vanished route be put back.
CheckKind checkCovering(RoutePurpose::Kind purpose) {
    using enum RoutePurpose::Kind;
    switch (purpose) {
        case serverBypass: return CheckKind::serverRoute;
        case tunnel:
        case tunnelDNS:
        case tunnelResolved: return CheckKind::profileRoutes;
        case direct:
        case directDNS: return CheckKind::directRoutes;
        case exitWide: return CheckKind::tunnelInterface;
        case blackhole:
        case exitBlackhole:
        case standby: break;
    }
    // Rejects of both kinds and standby routes end up here, under the blackhole check.
    return CheckKind::blackhole;
}

/// What no profile owns is the exit's.
bool isOnFor(const SessionTable& sessions, CheckKind check, std::optional<UUID> owner) {
    // With neither an owner nor an exit the first half is false, which keeps the missing exit from
    // being dereferenced.
    return (owner || sessions.exit) && sessions.isEnabled(check, owner ? *owner : sessions.exit->id);
}

void refreshDomains(EngineContext& engine, Inspection& found) {
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        if (!session->routesActive || !engine.sessions.isEnabled(CheckKind::dnsRefresh, session->id)) continue;
        // Must be taken before the refresh overwrites it. The entry's presence also tells the
        // later dnsRefresh check that this session was refreshed in this tick; without one that
        // check says nothing.
        found.resolvedBefore[session->id] = session->resolvedAddresses();
        engine.network.refreshInternalDomains(*session, Refresh::whenDue);
    }
    auto exit = engine.sessions.activeExit();
    if (!exit || !engine.sessions.isEnabled(CheckKind::directRoutes, exit->id)) return;
    found.directBefore = engine.direct.directAddresses();
    engine.direct.refreshDirectDomains(Refresh::whenDue);
}

PurposeTest checksThatAreOn(const EngineContext& engine) {
    // The test keeps a reference to the session table, so it must not outlive the engine. It is
    // evaluated per route: one owned by a profile follows that profile's settings, one without an
    // owner the exit's.
    return [&sessions = engine.sessions](const RoutePurpose& purpose) {
        return isOnFor(sessions, checkCovering(purpose.kind()), purpose.owner());
    };
}

void verifyRoutes(EngineContext& engine, Inspection& found) {
    // Without a table the reconciling still runs, but its report is not kept and `found.routes`
    // stays empty. Checks that need the table have to test for it first.
    if (!found.table) {
        engine.routes.reconcile();
        return;
    }
    found.routes = engine.routes.reconcile(&*found.table, checksThatAreOn(engine));
    // A link that goes down takes its routes along, and refuses new ones. That is for the monitor to deal with.
    if (!found.routes.failed.empty() && engine.network.hasMoved()) found.table.reset();
}

ResolverResult verifyResolvers(EngineContext& engine) {
    return engine.resolvers.applyResolvers([&](const ResolverOwner& owner) {
        // Files without a profile belong to the exit's direct list, so they follow the same switch
        // as its routes.
        CheckKind check = owner.profileID ? CheckKind::resolverFiles : CheckKind::directRoutes;
        return isOnFor(engine.sessions, check, owner.profileID);
    });
}

} // namespace

std::optional<ReconcileReport> repairRoutes(EngineContext& engine, RepairNotes notes) {
    auto table = engine.network.lookForForeignFullTunnel();
    if (!table || !engine.network.foreignFullTunnel.empty()) return std::nullopt;
    return engine.routes.reconcile(&*table, checksThatAreOn(engine), notes);
}

void inspectSessions(EngineContext& engine) {
    Inspection found{.table = engine.network.lookForForeignFullTunnel()};
    refreshDomains(engine, found);
    verifyRoutes(engine, found);
    found.resolvers = verifyResolvers(engine);

    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        // The checks come before the new probe is started, so they judge the result of an earlier
        // one.
        checkInternal(engine, *session, found);
        startTCPProbe(engine, *session);
    }
    if (auto exit = engine.sessions.enabledExit()) checkExit(engine, *exit, found);
}

} // namespace nimbrel
