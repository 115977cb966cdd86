#include "Engine/Exit/ExitRun.h"

#include "Engine/EngineTexts.h"
#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/Exit/ExitMTU.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/NetworkView.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/TrackedPrograms.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr Seconds interfaceLimit = 10;
/// WireGuard repeats its initiation after 5 s, so by now two have gone unanswered.
constexpr Seconds silenceWorthTelling = 7;

} // namespace

void ExitRun::launch() {
    WireGuardDriving& driver = *engine.environment.wireGuard;
    control.log(wg(driver, LocalizedText("Vodevov: запуск wireguard-go, сервер %@:%@", *session.endpoint,
                                         session.profile.endpointPort)));
    LineHandler onLine = [&logs = engine.logs, id = session.id](const std::string& line) { logs.connection(id, line); };
    ExitHandler onDown = whenProgramEnds(
        session,
        [&exit = engine.exit, &driver](ExitSession& left, int status) {
            exit.retryLater(left, wg(driver, LocalizedText("wireguard-go завершился с кодом %@", status)));
        },
        [&exit = engine.exit](ExitSession& left) { exit.startExit(left); });
    session.tunnel = driver.start(session.id, control.onQueue(onLine), control.onQueue(onDown));
    session.process = session.tunnel->handle();
    session.startedAt = engine.scheduler.now();
    engine.programs.track(session.process);
    pollAgain(&ExitRun::awaitInterface, 0);
}

/// What is awaited mostly comes within milliseconds, so the looks begin close together and thin out.
void ExitRun::pollAgain(Poll step, Seconds waited) {
    Seconds delay = std::clamp(waited / 4, 0.004, 1.0);
    engine.exit.poll = engine.scheduler.schedule(
        delay, whileCurrent(session, [&context = engine, step, total = waited + delay](ExitSession& waiting) {
            (ExitRun(context, waiting).*step)(total);
        }));
}

void ExitRun::awaitInterface(Seconds waited) {
    session.utun = session.tunnel->interfaceName();
    if (session.utun) {
        connect();
        engine.snapshots.publish();
    } else if (waited < interfaceLimit) {
        pollAgain(&ExitRun::awaitInterface, waited);
    } else {
        engine.exit.retryLater(
            session, wg(*engine.environment.wireGuard,
                        LocalizedText("wireguard-go не создал интерфейс utun за %@", secondsText(interfaceLimit))));
    }
}

void ExitRun::connect() {
    session.lastHandshake.reset();
    if (auto failure = configureInterface()) return engine.exit.retryLater(session, failure->message);
    // The guests' translation comes before the routes: the server drops what enters the tunnel untranslated, and a
    // guest that connects meanwhile waits for its own retransmission.
    engine.exitSystem.shareExit(session);
    // The routes come before the peer: a server that has moved needs its own route for the first packet.
    if (!installRoutes()) return;
    if (auto failure = configurePeer()) return engine.exit.retryLater(session, failure->message);
    if (session.profile.persistentKeepalive == 0) provokeHandshake();

    engine.exitSystem.dns.decideExitDNS(session);
    // While the DNS is still changing, the rest is brought in line and the handshake looked at: the DNS is settled
    // before the exit can be marked connected.
    engine.exitSystem.applyExitSystem(session, [this] {
        engine.syncSystem();
        engine.exit.updateHandshake(session);
    });
    followHandshake(0);
}

std::optional<WireGuardFailure> ExitRun::configureInterface() {
    auto address = session.profile.tunnelIPv4();
    if (!address) return WireGuardFailure{tr("У выхода нет адреса в туннеле")};
    session.mtu = ExitMTU(engine, session).initialValue();
    return session.tunnel->configureInterface(
        {engine.state.secrets().ofExit(session.id).privateKey, *address, *session.mtu}, *session.utun);
}

std::optional<WireGuardFailure> ExitRun::configurePeer() {
    const ExitProfile& profile = session.profile;
    WireGuardPeerConfig peer{profile.serverPublicKey, engine.state.secrets().ofExit(session.id).presharedKey,
                             *session.endpoint, static_cast<std::uint16_t>(profile.endpointPort),
                             static_cast<int>(profile.persistentKeepalive)};
    if (auto old = std::exchange(session.mask, nullptr)) old->stop();
    if (profile.mask) {
        session.mask = engine.exit.makeMask();
        session.mask->lockToFirstPeer = engine.environment.wireGuard->hardensMaskRelay();
        try {
            peer.port = session.mask->start(peer.endpoint, peer.port);
            peer.endpoint = {127, 0, 0, 1};
        } catch (const std::runtime_error& error) {
            return WireGuardFailure{tr("Ретранслятор маскировки не запустился: %@", error.what())};
        }
    }
    return session.tunnel->configure(peer, *session.utun);
}

bool ExitRun::installRoutes() {
    PurposeTest isHalf = [](const RoutePurpose& purpose) { return purpose == RoutePurpose::exitWide(); };
    // When the tunnel is set up a second time, its routes may have gone with its address.
    PurposeTest verify = std::exchange(session.routesActive, true) ? anyPurpose : noPurpose;
    auto failed = engine.routes.reconcile(nullptr, verify).failedFor(isHalf);
    if (failed.empty()) return true;
    std::string reason = tr("маршрут %@ не встаёт: %@", failed.front().route.spec, failed.front().reason);
    if (engine.network.hasAddress(session.utun)) {
        engine.exit.exitConflict(session, reason);
    } else {
        engine.exit.retryLater(session, reason);
    }
    return false;
}

/// Without a keepalive WireGuard stays silent until it has a packet to send. Whether the ping is answered is no matter.
void ExitRun::provokeHandshake() {
    std::vector<IPv4Address> servers = session.profile.dnsAddresses();
    engine.scheduler.offload(
        [network = engine.environment.network, interface = session.utun,
         target = servers.empty() ? *session.endpoint : servers.front()] { return network->ping(target, interface); },
        [](std::optional<double>) {});
}

void ExitRun::awaitHandshake(Seconds waited) {
    engine.exit.updateHandshake(session);
    followHandshake(waited);
}

void ExitRun::followHandshake(Seconds waited) {
    if (session.lastHandshake) {
        // The server has answered after all, so the repair that the watchdog ordered meanwhile is needless.
        session.cancelRetry();
        return engine.exit.markExitConnected(session);
    }
    if (waited >= silenceWorthTelling) {
        std::string silence =
            tr("Сервер %@:%@ не отвечает на рукопожатие WireGuard. Проверьте его адрес, порт и ключи.",
               *session.endpoint, session.profile.endpointPort);
        if (std::exchange(session.detail, silence) != silence) engine.snapshots.publish();
    }
    pollAgain(&ExitRun::awaitHandshake, waited);
}

} // namespace nimbrel
