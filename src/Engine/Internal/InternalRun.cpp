/*
 * Launches openfortivpn and turns its output and its end into changes of the session's record.
 * Each line is logged and parsed into events; a tunnel reported as up leads to polling for its
 * interface, then to routes, DNS and the connected state, in that order. Refusals, route failures
 * and the program's end are handed to InternalLifecycle, which settles on a retry, a pause or a
 * final failure.
 */
#include "Engine/Internal/InternalRun.h"

#include "Base/Match.h"
#include "Engine/EngineTexts.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/NetworkView.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/TrackedPrograms.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Models/CertificateFingerprint.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr Seconds interfacePollPeriod = 0.25;
// The first check comes at once. After 20 waits of 0.25 s, about 5 seconds, the 21st check counts
// 21 > 20 and gives up.
constexpr int interfacePolls = 20;

} // namespace

void InternalRun::launch(const std::string& password) {
    FortiClientBackend& backend = *engine.environment.forti;
    // Leftovers of the last run would be blamed on this one: noteError keeps the first error it
    // finds, and ended reads connectionLoss.
    session.lastError.reset();
    session.lastErrorHint.reset();
    session.connectionLoss.reset();
    session.outputParser = backend.makeParser();
    control.log(forti(backend, LocalizedText("Vodevov: запуск openfortivpn, шлюз %@:%@", *session.serverAddress,
                                             session.profile.port)));

    // The handlers capture the engine and not this object, which is gone by the time they run;
    // each call builds a new InternalRun around the record.
    LineHandler onLine = whileCurrent(session, [&context = engine](InternalSession& speaking, const std::string& line) {
        InternalRun(context, speaking).read(line);
    });
    ExitHandler tellSession = whenProgramEnds(
        session, [&context = engine](InternalSession& left, int status) { InternalRun(context, left).ended(status); },
        [&internals = engine.internals](InternalSession& left) { internals.startInternal(left); });
    // The gateways are released outside tellSession, so this also happens for a program whose
    // session has moved on. It comes second, when the session has already dealt with the end.
    ExitHandler onExit = [tellSession, &internals = engine.internals](int status) {
        tellSession(status);
        internals.releaseGateways();
    };
    session.process = engine.environment.processes->launch(
        backend.makeLaunchRequest(session.profile, password, *session.serverAddress), control.onQueue(onLine),
        control.onQueue(onExit));
    session.startedAt = engine.scheduler.now();
    engine.programs.track(session.process);
}

void InternalRun::read(const std::string& line) {
    control.log(line);
    // An event may end the run, as a refused login does through failForGood. The remembered
    // generation keeps the line's remaining events from being applied to a session that has moved
    // on.
    int generation = session.generation;
    for (const FortiLogEvent& event : session.outputParser->parse(line)) {
        if (session.generation == generation) handle(event);
    }
}

void InternalRun::handle(const FortiLogEvent& event) {
    match(
        event, [&](const FortiAddresses& addresses) { session.gatewayAddresses = addresses; },
        [&](const FortiEvent::InterfaceUp& up) { session.tunnelInterface = up.name; },
        [&](const FortiEvent::TunnelUp&) {
            // Only the first report starts the polling; a repeated one would set off a second
            // chain of polls.
            if (!std::exchange(session.tunnelReady, true)) awaitInterface();
        },
        [&](const FortiEvent::TunnelDown&) { tunnelWentDown(); },
        [&](const FortiEvent::AuthenticationFailed& refusal) { loginRefused(refusal.wantsToken); },
        [&](const FortiCertificate& certificate) { certificateRefused(certificate); },
        [&](const FortiConnectionLoss& loss) {
            // The loss is kept apart from the error text because ended needs its kind to recognise
            // a close by the gateway.
            session.connectionLoss = loss;
            noteError(loss.reason);
        },
        [&](const FortiEvent::Error& error) { noteError(error.message); });
}

/// The first error is the cause. What follows comes of it, or of the attempt to log out.
void InternalRun::noteError(const std::string& error) {
    if (session.lastError) return;
    session.lastError = error;
    session.lastErrorHint = engine.environment.forti->explain(error);
}

// A request for a one-time code is treated as a refusal too and differs only in the text shown.
void InternalRun::loginRefused(bool wantsToken) {
    const PlatformTexts& texts = engine.environment.texts;
    engine.watchdogLog.record(
        session.id, LogVerdict::failed, texts.checkTitle(CheckKind::authFailure, ProfileKind::internal),
        texts.checkFailure(CheckKind::authFailure, ProfileKind::internal), texts.checkAction(CheckKind::authFailure));
    engine.internals.failForGood(
        session, ConnectionStatus::authFailed,
        wantsToken ? tr("Шлюз просит одноразовый код, а Vodevov входит только по паролю.")
                   : tr("Шлюз не принял логин или пароль. Исправьте их и включите подключение снова."));
}

void InternalRun::certificateRefused(const FortiCertificate& certificate) {
    // Outlives the failure so that the fingerprint can be compared: forgetTunnel leaves it alone,
    // while startInternal and stopInternal reset it.
    session.certificate = certificate;
    engine.watchdogLog.record(session.id, LogVerdict::failed, title(ConnectionStatus::certificateUntrusted),
                              certificate.subject + ", SHA-256 " + CertificateFingerprint::display(certificate.sha256),
                              tr("повторов нет"));
    engine.internals.failForGood(
        session, ConnectionStatus::certificateUntrusted,
        tr("Сертификат шлюза не прошёл проверку. Сверьте его отпечаток и, если он верен, доверьтесь ему."));
}

void InternalRun::awaitInterface() {
    // A TunnelDown between two polls clears the flag, and the chain ends here.
    if (!session.tunnelReady) return;
    if (engine.network.hasAddress(session.tunnelInterface)) {
        // On false the session has already gone to a conflict or a retry, so it must not be marked
        // as connected.
        if (!installRoutes()) return;
        setUpDNS();
        markConnected();
    } else if (++session.connectRetries > interfacePolls) {
        engine.internals.retryLater(
            session, tr("Туннель поднят, но интерфейс %@ не появился.", session.tunnelInterface.value_or("ppp")));
    } else {
        engine.scheduler.after(interfacePollPeriod,
                               whileCurrent(session, [&context = engine](InternalSession& waiting) {
                                   InternalRun(context, waiting).awaitInterface();
                               }));
    }
}

bool InternalRun::installRoutes() {
    // Set before the reconcile so that the tunnel's routes are among those it puts in. If one
    // fails, the halt that follows finds the flag and withdraws them again.
    session.routesActive = true;
    auto failed = engine.routes.reconcile(nullptr, ownedBy(session.id)).failedFor(ownedBy(session.id));
    if (failed.empty()) return true;
    std::string reason = tr("маршрут %@ не встаёт: %@", failed.front().route.spec, failed.front().reason);
    // If the interface still has its address, the failed route is put down to another VPN. If the
    // interface has vanished, that explains the failure, and a retry may help.
    if (engine.network.hasAddress(session.tunnelInterface)) {
        engine.internals.conflict(session, CheckKind::profileRoutes, reason);
    } else {
        engine.internals.retryLater(session, reason);
    }
    return false;
}

void InternalRun::setUpDNS() {
    bool hasDomains = !session.profile.domainNames().empty();
    session.resolverDNS = hasDomains ? session.effectiveDNS() : std::nullopt;
    session.dnsWarning.reset();
    // Missing DNS is only a warning: the session still connects, and its routes work without the
    // names.
    if (hasDomains && !session.resolverDNS) {
        session.dnsWarning = tr("Шлюз не прислал DNS, и в настройках подключения его нет: домены не пойдут в туннель.");
    }
    engine.network.refreshInternalDomains(session, Refresh::now);
    engine.syncSystem();
}

void InternalRun::markConnected() {
    session.cancelRetry();
    // Errors from the way up are dropped, so that ended later names what broke this connection and
    // not something it had survived.
    session.lastError.reset();
    session.lastErrorHint.reset();
    session.connectedAt = engine.scheduler.now();
    session.trafficBaseline = engine.environment.network->interfaceTraffic(*session.tunnelInterface);
    // An accepted login is not taken as proof of a working tunnel after failed attempts, nor on
    // the first login to a gateway for a single device.
    session.verifyTraffic = session.attempts > 0 || (session.profile.singleDevice && session.firstLogin);
    if (engine.state.configuration().watchdog.showPing) session.ping = Ping::Waiting{};
    control.markConnected(*session.tunnelInterface);
    engine.snapshots.publish();
}

/// The interface is about to vanish with its routes, while the program may go on for long. It is not signalled, for it
/// would then take the signal for the reason.
void InternalRun::tunnelWentDown() {
    session.tunnelReady = false;
    control.killProgramIfItLingers();
    // A tunnel that falls before its routes were installed has nothing to turn away. connectedAt
    // is left as it is, for ended needs it to tell a lost connection from a failed start.
    if (!std::exchange(session.routesActive, false)) return;
    session.tunnelInterface.reset();
    engine.routes.reconcile();
    engine.resolvers.applyResolvers();
    control.showUnderWay();
    engine.snapshots.publish();
}

void InternalRun::ended(int status) {
    std::string ending = forti(*engine.environment.forti, LocalizedText("openfortivpn завершился с кодом %@", status));
    control.log(tr("Vodevov: %@", ending));
    bool closedByGateway =
        session.connectionLoss && session.connectionLoss->kind == FortiConnectionLoss::Kind::closedByGateway;
    if (closedByGateway && session.connectedAt && session.profile.singleDevice) {
        return engine.internals.closedBySingleDeviceGateway(session);
    }
    // Another kind of end breaks the row of kicks, but a start that never connected leaves it
    // standing: with kicks at 1, a failed start keeps the 1, and the next early kick makes 2 and
    // brings the pause.
    if (session.connectedAt) session.kicks = 0;
    engine.internals.retryLater(session, session.lastErrorHint.value_or(ending));
}

} // namespace nimbrel
