/*
 * Takes the exit through start, failure, recovery and stop, and moves the routes, the DNS settings
 * and the internal sessions that depend on it along. A start withdraws the old tunnel, looks for
 * another VPN and for the key, and then launches; a failed launch goes to retryLater, which holds
 * the traffic and schedules the next start. Recovery chooses between repairing routes,
 * reconnecting the running program and a full restart. When a tunnel is given up, its state in the
 * session is cleared first, and the program is dismissed only after that.
 */
#include "Engine/Exit/ExitLifecycle.h"

#include "Backends/WireGuardMaskRelay.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/EngineTexts.h"
#include "Engine/Exit/ExitMTU.h"
#include "Engine/Exit/ExitRun.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/LedgerFile.h"
#include "Engine/NetworkView.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr Seconds externalAddressPeriod = 300;

std::shared_ptr<MaskRelaying> makeRebindingRelay() {
    auto relay = std::make_shared<WireGuardMaskRelay>();
    relay->rebindsOnRetry = true;
    return relay;
}

// Goes by what is switched on in the stored state, whether or not that exit has a session yet.
bool anotherExitIsOn(const StoredState& state, UUID id) {
    return std::ranges::any_of(state.configuration().exits,
                               [&](const ExitProfile& exit) { return exit.id != id && state.isOn(exit.id); });
}

} // namespace

bool ExitLifecycle::fencesNamesAtOnce(const ExitSession& session) const {
    return engine.sessions.isEnabled(CheckKind::blackhole, session.id);
}

ExitLifecycle::ExitLifecycle(EngineContext& context) : makeMask(makeRebindingRelay), engine(context) {}

void ExitLifecycle::startExit(ExitSession& session) {
    SessionControl control(engine, session);
    withdrawTunnel(session);
    control.dismissProgram();
    control.showUnderWay();
    session.phase = SessionPhase::starting;
    session.warnings.clear();
    if (session.profile.mask) {
        session.warnings.push_back(
            tr("Маскировка включена, но эта версия её не выполняет: трафик идёт как обычный WireGuard."));
    }
    // exitConflict has already set the status and published it, so nothing is left to do here.
    if (foundForeignVPN(session)) return;
    // Left by the exit before this one, or by this one's last start. With the reject routes, the names are fenced
    // too before the request is answered: no name of the exit's goes to the physical network's DNS while the tunnel
    // is made, and the settings follow its interface once it is there.
    if (engine.ledger.holdsExitSettings() || fencesNamesAtOnce(session)) engine.exitSystem.takeOver(session);
    // Forced, because stopExit clears the records. If a pass from before is still running, the
    // request waits and finishPass starts it.
    engine.direct.refreshDirectDomains(Refresh::now);

    // A missing key is not a failure: no retry is scheduled here, but the traffic is held as it is
    // after one.
    if (engine.state.secrets().ofExit(session.id).privateKey.empty()) {
        const PlatformTexts& texts = engine.environment.texts;
        control.waitForSecret(texts.missingKeyDetail(), texts.missingKeyRecord());
        holdTraffic(session);
    } else {
        launch(session);
    }
    engine.snapshots.publish();
}

bool ExitLifecycle::foundForeignVPN(ExitSession& session) {
    NetworkView& network = engine.network;
    // The search refreshes foreignFullTunnel, so the test below must come after it.
    network.lookForForeignFullTunnel();
    if (network.foreignFullTunnel.empty()) return false;
    exitConflict(session, tr("чужой полнотуннельный маршрут: %@", Text::join(network.foreignFullTunnelTexts(), ", ")));
    return true;
}

void ExitLifecycle::launch(ExitSession& session) {
    auto endpoint = SessionControl(engine, session).resolveServer(session.profile.endpointHost);
    if (!endpoint) return retryLater(session, endpoint.error());
    session.endpoint = *endpoint;
    // After the endpoint is set and before the program starts, so that the routes can take the
    // server's address into account from the first packet.
    engine.routes.reconcile(nullptr, ownedBy(session.id));
    try {
        ExitRun(engine, session).launch();
    } catch (const std::runtime_error& error) {
        retryLater(session,
                   wg(*engine.environment.wireGuard, LocalizedText("wireguard-go не запустился: %@", error.what())));
    }
}

// Clears only the session's own state and leaves routes and settings to the caller. It can be
// repeated: the mask pointer is emptied as it is stopped, and the other fields are simply reset.
void ExitLifecycle::forgetTunnel(ExitSession& session) {
    SessionControl(engine, session).abandonStart();
    poll.cancel();
    if (auto mask = std::exchange(session.mask, nullptr)) mask->stop();
    session.tunnel.reset();
    session.utun.reset();
    session.lastHandshake.reset();
    session.mtu.reset();
    session.mtuCheckedAt.reset();
    // fetchExternalIP returns at once while its flag is set, so a request made for the old tunnel
    // must not hold back the new one.
    session.mtuInFlight = session.externalInFlight = false;
}

/// Turns everything away from the tunnel while its interface may still exist. The program is left to the caller.
void ExitLifecycle::withdrawTunnel(ExitSession& session) {
    // Read before forgetTunnel, so that it describes the tunnel being given up. If that one
    // carried no traffic, the routes and the internal sessions need no change.
    bool carriedTraffic = session.routesActive;
    forgetTunnel(session);
    if (!carriedTraffic) return;
    engine.routes.reconcile();
    engine.exitSystem.tunnelWentDown(session);
    engine.internals.cutOffThoseViaExit();
}

/// The exit is on and has no tunnel. Reject routes hold neither IPv6 nor queries to a DNS server on the local network.
void ExitLifecycle::holdTraffic(ExitSession& session) {
    if (engine.sessions.isEnabled(CheckKind::blackhole, session.id)) engine.exitSystem.takeOver(session);
    engine.syncSystem();
}

void ExitLifecycle::stopExit(ExitSession& session) {
    // Resetting sessions.exit below may release the last other owner, while the session is still
    // used after it. The deferred job holds it for the same reason.
    auto held = session.shared_from_this();
    forgetTunnel(session);
    session.status = ConnectionStatus::disconnected;
    session.uptime.reset();
    session.attempts = 0;
    session.detail.reset();
    session.warnings.clear();
    session.endpoint.reset();
    session.externalIPv4.reset();
    session.externalCheckedAt.reset();
    session.mtuAnnounced.reset();
    // Another session may already have taken the place, and must not be cleared by the stop of
    // this one.
    if (engine.sessions.exit == held) engine.sessions.exit.reset();
    engine.direct.clearRecords();

    // With another exit on, the exit's system settings are not restored: they stay in the ledger,
    // and startExit takes them over for the new exit. Restoring them here would open a gap between
    // the two exits. The remaining work waits until the current job, which starts that exit, is
    // done.
    if (anotherExitIsOn(engine.state, session.id)) {
        // The caller starts the other exit in this same job, and with that puts the reject routes in.
        engine.scheduler.after(0, [this, held] {
            engine.internals.cutOffThoseViaExit();
            SessionControl(engine, *held).dismissProgram();
            engine.snapshots.publish();
        });
        return;
    }
    engine.internals.cutOffThoseViaExit();
    engine.exitSystem.restoreExitSystem(session);
    SessionControl(engine, session).dismissProgram();
}

void ExitLifecycle::hardRestartExit(ExitSession& session) {
    session.uptime.reset();
    // A running program has to end before the new start; without one the start follows at once.
    if (!session.programRuns()) return startExit(session);
    withdrawTunnel(session);
    SessionControl(engine, session).restartOnceProgramEnds();
}

// The tunnel is withdrawn before its program is dismissed, so that traffic is no longer sent to an
// interface about to vanish. The traffic is then held until the scheduled startExit, which goes
// through the whole start again, the search for another VPN included.
void ExitLifecycle::retryLater(ExitSession& session, const std::string& reason) {
    SessionControl control(engine, session);
    withdrawTunnel(session);
    control.dismissProgram();
    control.retryAfterFailure(reason, whileCurrent(session, [this](ExitSession& due) { startExit(due); }));
    holdTraffic(session);
    engine.snapshots.publish();
}

// Unlike retryLater, this schedules no retry and gives the exit's system settings back instead of
// holding them. The exit stays off the network until it is started again.
void ExitLifecycle::exitConflict(ExitSession& session, const std::string& reason) {
    SessionControl control(engine, session);
    session.status = ConnectionStatus::foreignVPNConflict;
    session.uptime.reset();
    session.detail =
        tr("Выход не может работать рядом с другим VPN: %@. Выключите у того VPN режим «весь трафик» или сам VPN и "
           "включите выход снова.",
           reason);
    control.log(tr("Vodevov: конфликт с чужим VPN: %@", reason));
    engine.watchdogLog.record(session.id, LogVerdict::failed, tr("Маршруты"), reason,
                              tr("конфликт с чужим VPN, повторов нет"));
    forgetTunnel(session);
    engine.internals.cutOffThoseViaExit();
    engine.exitSystem.restoreExitSystem(session);
    engine.syncSystem();
    control.dismissProgram();
    engine.snapshots.publish();
}

// Returns the text that tells what was done. A recovery already under way is only reported, and a
// missing program leads to a retry whatever action is configured. Route repair runs at once, while
// a reconnect or restart is scheduled.
std::string ExitLifecycle::recoverExit(ExitSession& session) {
    SessionControl control(engine, session);
    if (auto underWay = control.recoveryUnderWay()) return *underWay;
    if (!session.programRuns()) {
        retryLater(session, wg(*engine.environment.wireGuard, LocalizedText("процесса wireguard-go нет")));
        return control.restartWithoutProgramText();
    }
    RecoveryAction action = engine.state.configuration().watchdog.recoveryAction;
    if (action == RecoveryAction::routesOnly) return control.repairRoutes(anyPurpose);

    // Fixed here and captured by value, so a change of the setting during the wait does not alter
    // the attempt already announced.
    bool soft = action == RecoveryAction::soft;
    session.uptime.markInterrupted(engine.scheduler.now());
    control.showUnderWay();
    control.scheduleAttempt(
        whileCurrent(session, [this, soft](ExitSession& due) { soft ? reconnect(due) : hardRestartExit(due); }));
    session.pendingAction = action;
    return tr("%@ через %@, попытка %@", soft ? tr("мягкое переподключение") : tr("жёсткий перезапуск"),
              control.timeToRetry(), session.attempts);
}

void ExitLifecycle::exitNetworkChanged(ExitSession& session) {
    // Without active routes a start or a retry is still to come, and it will meet the new network
    // by itself.
    if (!session.routesActive) return;
    session.uptime.markInterrupted(engine.scheduler.now());
    session.mtuInsideOnly = false;
    reconnect(session);
}

/// Sets the running program up anew. Its interface stays, and with it the routes.
void ExitLifecycle::reconnect(ExitSession& session) {
    // A reconnect needs both a live program and routes that lead to its interface; lacking either,
    // it becomes a full restart.
    if (!session.routesActive || !session.programRuns()) return hardRestartExit(session);
    SessionControl control(engine, session);
    // A retry left pending could restart the exit in the middle of this reconnect.
    session.cancelRetry();
    control.showUnderWay();
    // The server may have moved. When its name cannot be looked up, the old address is the best guess.
    if (auto endpoint = control.resolveServer(session.profile.endpointHost)) session.endpoint = *endpoint;
    session.startedAt = engine.scheduler.now();
    ExitRun(engine, session).connect();
    engine.snapshots.publish();
}

void ExitLifecycle::updateHandshake(ExitSession& session) const {
    if (!session.tunnel || !session.utun) return;
    auto status = session.tunnel->status(*session.utun);
    // Without a status the last known handshake stays. A status without peers clears it, and
    // otherwise the first peer counts.
    if (status) session.lastHandshake = status->peers.empty() ? std::nullopt : status->peers.front().lastHandshake;
}

void ExitLifecycle::markExitConnected(ExitSession& session) {
    poll.cancel();
    session.trafficMark.reset();
    session.trafficEcho = ExitSession::Echo::none;
    SessionControl(engine, session).markConnected(session.utun.value_or(""));
    engine.snapshots.publish();
    // Must follow markConnected, since fetchExternalIP does nothing for a session that is not
    // connected. It is forced because the address found through an earlier tunnel may no longer
    // hold.
    fetchExternalIP(session, Refresh::now);
    ExitMTU(engine, session).measure();
    engine.internals.startThoseWaitingForExit();
    // Nothing to do unless sharing failed when the tunnel was set up: then it is tried again.
    engine.exitSystem.shareExit(session);
}

void ExitLifecycle::fetchExternalIP(ExitSession& session, Refresh refresh) {
    if (session.status != ConnectionStatus::connected || !session.utun || session.externalInFlight) return;
    const auto& checkedAt = session.externalCheckedAt;
    // With a check at 1000 s, an unforced request at 1299 s is skipped and one at 1300 s goes
    // ahead. A forced request ignores the period, but not a lookup in flight.
    if (refresh == Refresh::whenDue && checkedAt && engine.scheduler.now() - *checkedAt < externalAddressPeriod) return;
    session.externalInFlight = true;
    engine.scheduler.offload(
        [network = engine.environment.network, interface = *session.utun, servers = session.profile.dnsAddresses()] {
            return network->externalIPv4(interface, servers);
        },
        whileCurrent(session, [this](ExitSession& asked, std::optional<IPv4Address> address) {
            asked.externalInFlight = false;
            // Set after a failed lookup too, so that unforced requests wait out the period before
            // asking again.
            asked.externalCheckedAt = engine.scheduler.now();
            // A failed lookup returns before the exchange and keeps the last known address. The
            // same address again is neither logged nor published.
            if (!address || address == std::exchange(asked.externalIPv4, address)) return;
            SessionControl(engine, asked).log(tr("Vodevov: внешний адрес %@", *address));
            engine.snapshots.publish();
        }));
}

void ExitLifecycle::checkExitMTU(ExitSession& session) {
    ExitMTU(engine, session).measureIfDue();
}

} // namespace nimbrel
