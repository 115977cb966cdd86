/*
 * Compares the physical network with the one last stored and brings the engine into line with it.
 * A real change goes through takeOver(), which stores the new network, starts waiting sessions,
 * restarts those bound to the old address, refreshes routes and resolvers and publishes a
 * snapshot. A DNS change caused by the exit itself is only stored, so that the engine does not
 * react to its own work. The stored network is shared by these steps and has to be updated before
 * the sessions are compared with it.
 */
#include "Engine/Watchdog/NetworkMonitor.h"

#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/NetworkView.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

// A session with an action pending or a final failure keeps its state; only a plain wait for the
// retry may be cut short.
bool mayStartEarly(const Session& session) {
    return session.phase == SessionPhase::waitingRetry && !session.pendingAction && !session.hasFailedForGood();
}

/// A session that goes through the exit does not depend on the machine's address.
bool isOnOldAddress(const InternalSession& session, const PhysicalNetwork& physical) {
    if (!session.isStartingOrRunning() || session.hasFailedForGood() || session.profile.viaExit) return false;
    // Its program is being stopped already, and the new one will start from the new address.
    if (session.pendingHardRestart || !session.localAddress) return false;
    // The interface counts as well: the same address on another interface still means a restart.
    return session.localAddress != physical.address || session.physicalInterface != physical.interface;
}

} // namespace

void NetworkMonitor::followPhysicalNetwork() {
    auto current = engine.environment.network->physicalNetwork();
    if (current != engine.network.physical && !(current && isOwnExitDNSChange(*current))) return takeOver(current);
    engine.network.physical = std::move(current);
    // This runs even when nothing has changed, so a session that still holds an older address is
    // caught at a later call.
    restartSessionsOnOldAddress();
}

/// Where the exit changes the DNS of the network services, the physical network shows that change too.
bool NetworkMonitor::isOwnExitDNSChange(const PhysicalNetwork& current) const {
    const auto& known = engine.network.physical;
    const auto& exit = engine.sessions.exit;
    if (!known || !exit || !exit->systemApplied || engine.environment.settings->exitDNS()) return false;
    // The known DNS is put into a copy, which must then equal the known network: any other
    // difference, such as a new address, makes it a real change. The DHCP servers are replaced
    // only where they mirror the current DNS, so a DHCP change of its own is still noticed.
    PhysicalNetwork withKnownDNS = current;
    withKnownDNS.dnsServers = known->dnsServers;
    if (current.dhcpDNSServers == current.dnsServers) withKnownDNS.dhcpDNSServers = known->dhcpDNSServers;
    return withKnownDNS == *known && current.dnsServers == dnsServersForExit(*exit);
}

void NetworkMonitor::takeOver(const std::optional<PhysicalNetwork>& current) {
    // Losing the network counts as a move too. Both this test and the log entry need the old
    // network, so they come before the assignment.
    bool moved = !current || !current->sameAttachment(engine.network.physical);
    if (moved) logMove(current);
    engine.network.physical = current;
    if (moved) retryWaitingNow();
    restartSessionsOnOldAddress();
    refreshSystem();
    // Without a network there is nothing for the exit to move to, so it is told only when a new
    // one is present.
    if (auto exit = engine.sessions.enabledExit(); exit && moved && current) engine.exit.exitNetworkChanged(*exit);
    engine.snapshots.publish();
}

void NetworkMonitor::logMove(const std::optional<PhysicalNetwork>& current) const {
    auto summary = [](const auto& network) { return network ? network->summary() : tr("нет"); };
    engine.watchdogLog.record(std::nullopt, LogVerdict::ok, tr("Сеть"),
                              tr("физическая сеть: %@ → %@", summary(engine.network.physical), summary(current)),
                              current ? tr("обходные маршруты на новую сеть") : tr("ждём сеть"));
}

void NetworkMonitor::refreshSystem() {
    engine.routes.reconcile();
    if (auto exit = engine.sessions.exit) {
        // The exit's settings are applied again only if they were in force; its direct domains are
        // refreshed either way.
        if (exit->systemApplied) engine.exitSystem.applyExitSystem(*exit);
        engine.direct.refreshDirectDomains(Refresh::now);
        // The backups just taken may name other DNS servers of the physical network.
        engine.routes.reconcile();
    }
    engine.resolvers.applyResolvers();
}

void NetworkMonitor::retryWaitingNow() {
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        if (mayStartEarly(*session)) engine.internals.startInternal(*session);
    }
    if (auto exit = engine.sessions.enabledExit(); exit && mayStartEarly(*exit)) engine.exit.startExit(*exit);
}

void NetworkMonitor::restartSessionsOnOldAddress() {
    const auto& physical = engine.network.physical;
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        // Without a physical network nothing is restarted. isOnOldAddress() also guarantees the
        // local address that the text below dereferences.
        if (!physical || !isOnOldAddress(*session, *physical)) continue;
        std::string change = engine.environment.texts.sessionAddressChanged(
            session->localAddress->description(), physical->address.description(), physical->interface);
        engine.watchdogLog.record(session->id, LogVerdict::failed, tr("Сеть"), change, tr("жёсткий перезапуск"));
        engine.internals.hardRestart(*session);
    }
}

} // namespace nimbrel
