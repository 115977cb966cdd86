/*
 * Drives a corporate session through start, failure, retry and stop. A start halts the former run,
 * checks the password and the launch conditions, routes the gateway and only then launches the
 * program; an obstacle on the way ends in a wait, a timed retry or a final failure. Retries and
 * final failures pass through halt, which turns traffic away before it dismisses the program.
 * Apart from the session records, a list of programs with their gateways is kept, because a
 * program may outlast the run that launched it.
 */
#include "Engine/Internal/InternalLifecycle.h"

#include "Base/Collections.h"
#include "Engine/EngineTexts.h"
#include "Engine/Internal/GatewayPath.h"
#include "Engine/Internal/InternalRun.h"
#include "Engine/NetworkView.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionControl.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

/// The exit starts those who wait for it as soon as it connects; this is only the safety net.
constexpr Seconds exitWaitPeriod = 30;

} // namespace

void InternalLifecycle::startInternal(InternalSession& session) {
    SessionControl control(engine, session);
    // Halting first clears what the former run left behind, the wait for the exit and the pause
    // timer among it, so that the lines below describe the new start alone.
    halt(session);
    control.showUnderWay();
    session.phase = SessionPhase::starting;
    session.certificate.reset();
    // Its names are refused from now on, rather than asked of whoever answers the rest.
    engine.resolvers.applyResolvers();

    std::string password = engine.state.secrets().ofProfile(session.id).password;
    const PlatformTexts& texts = engine.environment.texts;
    // This branch passes through neither routeGateway, which reconciles, nor failForGood, which
    // syncs the system, so it asks for the reconcile itself.
    if (password.empty()) {
        control.waitForSecret(texts.missingPasswordDetail(), texts.missingPasswordRecord());
        engine.routes.reconcile();
    } else if (auto problem = engine.environment.forti->launchProblem(session.profile, password)) {
        // A problem that is known before the launch is final: it is shown as authFailed and no
        // retry is scheduled.
        failForGood(session, ConnectionStatus::authFailed, texts.helperDidNotStart(*problem));
    } else if (routeGateway(session)) {
        // When routeGateway gives false it has already put the session into a retry, a wait or a
        // conflict, so nothing is left to do here but publish.
        launch(session, password);
    }
    engine.snapshots.publish();
}

/// False when the start cannot go on; the record then says why.
bool InternalLifecycle::routeGateway(InternalSession& session) {
    auto gateway = SessionControl(engine, session).resolveServer(session.profile.host);
    if (!gateway) {
        retryLater(session, gateway.error());
        return false;
    }
    const PhysicalNetwork& physical = *engine.network.physical;
    // The record is filled in before the reconcile, so that the routes are worked out from the new
    // gateway address and physical interface.
    session.serverAddress = *gateway;
    session.localAddress = physical.address;
    session.physicalInterface = physical.interface;
    engine.routes.reconcile(nullptr, ownedBy(session.id));

    // An exit that only has its routes up is not enough for a start; it must be connected as well.
    if (session.profile.viaExit && !exitInterfaceForGateways(engine, Handshake::required)) {
        waitForExit(session);
        return false;
    }
    // A gateway on the machine's own link is not checked against the routing table.
    if (!session.profile.viaExit && physical.isOnLink(*gateway)) return true;
    // No table is passed, so the system is asked, and the answer reflects the routes as the
    // reconcile above has left them.
    auto problem = gatewayPath(engine, session, *gateway, physical).problem;
    if (problem) conflict(session, CheckKind::serverRoute, *problem);
    return !problem;
}

void InternalLifecycle::launch(InternalSession& session, const std::string& password) {
    try {
        InternalRun(engine, session).launch(password);
    } catch (const std::runtime_error& error) {
        // A program that cannot be launched is an ordinary failed attempt. It never reaches the
        // list below, where no exit would come to remove it.
        retryLater(session,
                   forti(*engine.environment.forti, LocalizedText("openfortivpn не запустился: %@", error.what())));
        return;
    }
    // The entry holds its own reference to the process and its own note of the address, because
    // stopInternal resets serverAddress while the program may still be logging out.
    programsOnGateways.push_back({session.process,
                                  {.id = session.id,
                                   .name = session.profile.displayName(),
                                   .server = session.serverAddress,
                                   .viaExit = session.profile.viaExit}});
}

void InternalLifecycle::waitForExit(InternalSession& session) {
    session.phase = SessionPhase::waitingRetry;
    // The note doubles as the mark by which startThoseWaitingForExit finds the session.
    // forgetTunnel resets it, so it has to be set after a halt, not before.
    session.exitWaitNote = engine.sessions.enabledExit()
                               ? tr("Ждём выход: шлюз этого подключения доступен только через него.")
                               : tr("Включите выход: шлюз этого подключения доступен только через него.");
    // Each recheck ends here again while the exit is missing, so the line is logged only when its
    // text differs from the detail already shown.
    if (session.detail != session.exitWaitNote)
        SessionControl(engine, session).log(tr("Vodevov: %@", *session.exitWaitNote));
    session.detail = session.exitWaitNote;
    // Waiting is no failed attempt.
    session.retryAt = engine.scheduler.now() + exitWaitPeriod;
    session.retryWork = engine.scheduler.schedule(exitWaitPeriod, restartJob(session));
}

void InternalLifecycle::startThoseWaitingForExit() {
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        // The start clears the mark; if the exit turns out not to be connected after all,
        // waitForExit sets it again.
        if (session->exitWaitNote) startInternal(*session);
    }
}

void InternalLifecycle::cutOffThoseViaExit() {
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        if (!session->profile.viaExit || !session->isStartingOrRunning()) continue;
        halt(*session);
        session->uptime.reset();
        SessionControl(engine, *session).showUnderWay();
        waitForExit(*session);
    }
    // Their way to the gateway is gone, so they could only wait out their grace.
    std::erase_if(programsOnGateways, [](const ProgramOnGateway& program) {
        // The list also holds programs whose sessions have stopped, which the loop above passes
        // over.
        if (program.gateway.viaExit) program.process->forceKill();
        return program.gateway.viaExit;
    });
}

std::vector<InternalRouteInput> InternalLifecycle::gatewaysInUse() const {
    return mapped(programsOnGateways, &ProgramOnGateway::gateway);
}

void InternalLifecycle::releaseGateways() {
    auto hasEnded = [](const ProgramOnGateway& program) { return !program.process->isRunning(); };
    // Ended programs leave the list before the reconcile, so that gatewaysInUse no longer names
    // them. However many have ended, one reconcile is enough, and without any there is none.
    if (std::erase_if(programsOnGateways, hasEnded) > 0) engine.routes.reconcile();
}

/// What the domains resolved to and the DNS server are kept: while the tunnel is down they are what is refused.
void InternalLifecycle::forgetTunnel(InternalSession& session) {
    SessionControl(engine, session).abandonStart();
    // Has to be read before connectedAt is reset below: once a session has been connected, its
    // next login is no longer the first.
    if (session.connectedAt) session.firstLogin = false;
    if (session.gatewayAddresses) session.gatewayAddresses->tunnelAddress.reset();
    session.pauseWork.cancel();
    session.exitWaitNote.reset();
    session.outputParser.reset();
    session.tunnelInterface.reset();
    // With tunnelReady off, a poll of awaitInterface that still comes due returns at once.
    session.tunnelReady = session.endAwaited = false;
    session.connectRetries = 0;
    session.connectedAt.reset();
    session.ping = Ping::Hidden{};
    session.pingInFlight = false;
    session.tcpProbeResult.reset();
    session.trafficBaseline.reset();
    session.trafficSeen = session.gatewaySilent = false;
}

/// Turns the session's traffic and names away from the tunnel while its interface may still exist.
void InternalLifecycle::withdrawTunnel(InternalSession& session) {
    // Noted before forgetTunnel changes the record. A session that carried no traffic has no
    // routes or names to turn away, so the rest is skipped.
    bool carriedTraffic = session.routesActive;
    forgetTunnel(session);
    if (!carriedTraffic) return;
    engine.routes.reconcile();
    engine.resolvers.applyResolvers();
}

void InternalLifecycle::halt(InternalSession& session) {
    withdrawTunnel(session);
    SessionControl(engine, session).dismissProgram();
}

// Forgets more than a halt does: the domains, the DNS server and the gateway addresses go too,
// since a session that is switched off has nothing left to refuse.
void InternalLifecycle::stopInternal(InternalSession& session) {
    forgetTunnel(session);
    SessionControl(engine, session).dismissProgram();
    session.status = ConnectionStatus::disconnected;
    session.uptime.reset();
    session.attempts = session.kicks = session.silentRestarts = 0;
    session.kickedAt.reset();
    session.detail.reset();
    session.dnsWarning.reset();
    session.warnings.clear();
    session.certificate.reset();
    session.serverAddress.reset();
    session.gatewayAddresses.reset();
    session.resolverDNS.reset();
    session.domains.clear();
}

void InternalLifecycle::hardRestart(InternalSession& session) {
    session.uptime.reset();
    // With no program there is no end to wait for. Otherwise the new start comes from the second
    // callback that InternalRun::launch hands to whenProgramEnds.
    if (!session.programRuns()) return startInternal(session);
    withdrawTunnel(session);
    SessionControl(engine, session).restartOnceProgramEnds();
}

// Goes through hardRestart and not startInternal, because the program may still be running when
// the job comes due.
Job InternalLifecycle::restartJob(InternalSession& session) {
    return whileCurrent(session, [this](InternalSession& due) { hardRestart(due); });
}

void InternalLifecycle::retryLater(InternalSession& session, const std::string& reason, Seconds minimumDelay) {
    // The halt comes before the retry is arranged; the other way round, forgetTunnel would run
    // over the record of the new wait.
    halt(session);
    SessionControl(engine, session).retryAfterFailure(reason, restartJob(session), minimumDelay);
    engine.syncSystem();
    engine.snapshots.publish();
}

void InternalLifecycle::failForGood(InternalSession& session, ConnectionStatus status, const std::string& detail) {
    // Status and detail are set before the halt, so the failure is already in the record when the
    // halt reconciles the routes.
    session.status = status;
    session.detail = detail;
    session.uptime.reset();
    halt(session);
    engine.syncSystem();
    engine.snapshots.publish();
}

// The check tells where the obstacle was met: serverRoute comes from routeGateway before the
// login, profileRoutes from InternalRun::installRoutes after it.
void InternalLifecycle::conflict(InternalSession& session, CheckKind check, const std::string& reason) {
    // A link that goes down takes its routes along, which looks the same until the monitor has noticed.
    if (engine.network.hasMoved()) return retryLater(session, reason);
    SessionControl(engine, session).log(tr("Vodevov: конфликт с чужим VPN: %@", reason));
    engine.watchdogLog.record(session.id, LogVerdict::failed,
                              engine.environment.texts.checkTitle(check, ProfileKind::internal), reason,
                              tr("конфликт с чужим VPN, повторов нет"));
    failForGood(session, ConnectionStatus::foreignVPNConflict,
                tr("Сессия FortiGate не может выйти мимо другого VPN: %@. Переподключение это не починит: выключите у "
                   "того VPN режим «весь трафик» или сам VPN и включите подключение снова.",
                   reason));
}

std::string InternalLifecycle::recover(InternalSession& session, std::optional<RecoveryAction> forcing) {
    SessionControl control(engine, session);
    // A recovery that is already under way is only reported, so that repeated calls do not pile up
    // attempts.
    if (auto underWay = control.recoveryUnderWay()) return *underWay;
    if (!session.programRuns()) {
        retryLater(session, forti(*engine.environment.forti, LocalizedText("процесса openfortivpn нет")));
        return control.restartWithoutProgramText();
    }
    RecoveryAction action = forcing.value_or(engine.state.configuration().watchdog.recoveryAction);
    // Only routesOnly spares the program; the other levels end in the same hard restart.
    if (action == RecoveryAction::routesOnly) return control.repairRoutes(ownedBy(session.id));

    // A FortiGate knows no soft reconnect.
    control.scheduleAttempt(restartJob(session));
    session.pendingAction = action;
    return tr("жёсткий перезапуск через %@, попытка %@", control.timeToRetry(), session.attempts);
}

std::string InternalLifecycle::silenceNote(const InternalSession& session) const {
    // At 0 no restart has been tried against the silence yet. From 1 on, one has failed to help,
    // which makes another device the likelier cause.
    if (session.silentRestarts == 0) return tr("Шлюз принял вход, но данные не доставляет.");
    return tr(
        "Шлюз принял вход, но данные не доставляет, и перезапуск не помог. Возможно, этим логином подключено другое "
        "устройство.");
}

} // namespace nimbrel
