/*
 * Checks one internal session per tick and starts its TCP probes. A short-lived round object
 * passes each check as a callback to its base class, and sends recoveries and conflicts on to the
 * engine's internal lifecycle. The judging is mostly left to separate verdict functions, while the
 * round collects their facts from the session, the inspection and the network. State that must
 * survive between ticks, such as silence counters and probe results, lives in the session. A probe
 * runs apart from the tick and leaves its answer there for a later round.
 */
#include "Engine/Watchdog/InternalChecks.h"

#include "Base/Collections.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/NetworkView.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/StoredState.h"
#include "Engine/TunnelTraffic.h"
#include "Engine/Watchdog/CheckRound.h"
#include "Engine/Watchdog/Inspection.h"
#include "Engine/Watchdog/InternalVerdicts.h"
#include "Engine/Watchdog/RouteVerdicts.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr Seconds tcpProbeLimit = 3;

// Holds references to the session and the inspection, so it may live no longer than the call that
// made it.
class InternalRound final : CheckRound {
public:
    InternalRound(EngineContext& context, InternalSession& record, const Inspection& inspection)
        : CheckRound(context, record, ProfileKind::internal), session(record), found(inspection) {}

    void run() {
        const EngineEnvironment& machine = engine.environment;
        // Comes before the retry test so that the rejects of a session waiting to reconnect are
        // still checked. The remaining checks are skipped for such a session.
        if (found.table) check(CheckKind::blackhole, [&] { return blackhole(); });
        if (waitsForRetry()) return;
        check(CheckKind::process, [&] { return InternalVerdicts::process(session, *machine.forti); });
        check(CheckKind::session, [&] { return InternalVerdicts::tunnelIsUp(session, engine.scheduler.now()); });
        check(CheckKind::tunnelInterface, [&] {
            return InternalVerdicts::tunnelInterface(session, engine.network.addressesOf(session.tunnelInterface));
        });
        // The inspection drops the table when routes were refused because the network moved. These
        // checks then stay silent rather than blame the session.
        if (found.table) {
            check(CheckKind::serverRoute, [&] { return serverRoute(*found.table); });
            check(CheckKind::profileRoutes, [&] { return profileRoutes(); });
        }
        check(CheckKind::tunnelTraffic, [&] { return tunnelTraffic(); });
        check(CheckKind::resolverFiles,
              [&] { return InternalVerdicts::resolverFiles(session, found.resolvers, *machine.splitDNS); });
        check(CheckKind::dnsRefresh, [&] { return dnsRefresh(); });
        check(CheckKind::tcpProbe, [&] { return InternalVerdicts::tcpProbe(session); });
    }

private:
    std::string recover(std::optional<RecoveryAction> forcing) override {
        return engine.internals.recover(session, forcing);
    }

    void conflict(CheckKind which, const std::string& reason) override {
        engine.internals.conflict(session, which, reason);
    }

    Verdict blackhole() const {
        PurposeTest isReject = RouteVerdicts::isFor(RoutePurpose::blackhole(session.id));
        return InternalVerdicts::blackhole(session, found.routes, engine.routes.reconciler.installedCount(isReject));
    }

    Verdict serverRoute(const RoutingTable& table) const {
        const auto& physical = engine.network.physical;
        if (!session.serverAddress || !physical) return std::nullopt;
        IPv4Address gateway = *session.serverAddress;
        // A gateway on the physical link is reached directly and needs no bypass route. With
        // `viaExit` the path leads through the exit, so being on the link proves nothing.
        if (!session.profile.viaExit && physical->isOnLink(gateway)) return std::nullopt;
        // The exit's interface may have vanished before the engine has heard of it; that is no other VPN's doing.
        if (session.profile.viaExit &&
            !engine.network.hasAddress(exitInterfaceForGateways(engine, Handshake::notRequired))) {
            // A failure rather than a call for recovery: restarting this session would not bring
            // the exit back.
            return Finding::failed(tr("выход в интернет не подключён: к шлюзу %@ ничего не идёт", gateway),
                                   tr("ждём выход"));
        }
        PurposeTest isBypass = RouteVerdicts::isFor(RoutePurpose::serverBypass(session.id));
        // Whether the bypass had to be put back in this tick is passed along with the path,
        // because the table was read before the repair.
        auto route = RouteVerdicts::ServerRoute::trace(
            gateway, !found.routes.repairedFor(isBypass).empty(), table,
            [&](const RoutingTable* in) { return gatewayPath(engine, session, gateway, *physical, in); });
        return RouteVerdicts::gatewayRoute(route, found.routes.failedFor(isBypass), engine.environment.texts);
    }

    Verdict profileRoutes() const {
        return InternalVerdicts::profileRoutes(session, found.routes,
                                               engine.network.hasAddress(session.tunnelInterface),
                                               engine.routes.reconciler.installedCount(ownedBy(session.id)));
    }

    Verdict tunnelTraffic() {
        bool carries = session.status == ConnectionStatus::connected && session.routesActive;
        // Until the session is connected with active routes, a connection time and an interface,
        // silence would say nothing about the gateway.
        if (!carries || !session.connectedAt || !session.tunnelInterface) return std::nullopt;
        auto counters = engine.environment.network->interfaceTraffic(*session.tunnelInterface);
        Seconds connectedFor = engine.scheduler.now() - *session.connectedAt;
        switch (TunnelTraffic::verdict(session.trafficBaseline, counters, connectedFor)) {
            case TunnelTraffic::Verdict::undecided: return std::nullopt;
            case TunnelTraffic::Verdict::trafficSeen: return noteTraffic();
            case TunnelTraffic::Verdict::gatewaySilent: break;
        }
        // Both readings are used without a test here, so this relies on `gatewaySilent` being
        // returned only when both exist. With 100 packets out at the baseline and 160 now, 60 were
        // sent.
        return noteSilence(connectedFor, counters->outputPackets - session.trafficBaseline->outputPackets);
    }

    Finding noteTraffic() {
        session.trafficSeen = true;
        session.gatewaySilent = false;
        // Traffic ends the series, so a later silence starts counting its restarts from zero.
        session.silentRestarts = 0;
        return Finding::passed(tr("от шлюза идут пакеты"));
    }

    Finding noteSilence(Seconds connectedFor, std::uint64_t packetsSent) {
        session.gatewaySilent = true;
        // Judged before the counter grows, so the verdict sees only the restarts of earlier
        // silences: with one behind it, it is given 1 and the counter then becomes 2.
        Finding silence = InternalVerdicts::silentGateway(session, connectedFor, packetsSent);
        // Silence can last over several ticks while one restart is awaited. Counting only when
        // none is under way keeps that restart from being counted again on each tick.
        bool restartIsUnderWay = session.retryAt || session.pendingHardRestart;
        if (silence.kind == Finding::Kind::needsRecovery && !restartIsUnderWay) ++session.silentRestarts;
        return silence;
    }

    Verdict dnsRefresh() const {
        const auto* before = valueAt(found.resolvedBefore, session.id);
        // No entry means the names were not refreshed in this tick, so there is no before and
        // after to compare.
        if (!before) return std::nullopt;
        auto period = static_cast<Seconds>(engine.state.configuration().watchdog.clamped().periodSeconds);
        // The cut-off lies two periods back: with a clamped period of 30 s it is 60 s ago.
        return InternalVerdicts::dnsRefresh(session, *before, engine.scheduler.now() - 2 * period);
    }

    InternalSession& session;
    const Inspection& found;
};

} // namespace

// When the program is found ended, the exchange returns the old `endAwaited`: false the first
// time, which skips this tick, and true the next time, which lets the round run. The wait is thus
// one tick and cannot repeat while the flag stays set.
void checkInternal(EngineContext& engine, InternalSession& session, const Inspection& found) {
    // The last lines of a program that has just ended are still behind this tick on the queue. A recovery would drop
    // them, and take a refused password or a kick for an accident to be retried.
    if (session.process && !session.programRuns() && !std::exchange(session.endAwaited, true)) return;
    // A session in any other state gets no round, so nothing here can start a recovery for it.
    if (session.isStartingOrRunning() || session.phase == SessionPhase::waitingRetry) {
        InternalRound(engine, session, found).run();
    }
}

void startTCPProbe(EngineContext& engine, InternalSession& session) {
    if (session.status != ConnectionStatus::connected || session.tcpProbeInFlight) return;
    if (!engine.sessions.isEnabled(CheckKind::tcpProbe, session.id)) return;
    auto target = tcpTarget(session.profile);
    // The port must fit 16 bits before the cast below; 70000 would otherwise wrap to 4464 and
    // probe a different port.
    if (!target || !session.tunnelInterface || !std::in_range<std::uint16_t>(session.profile.tcpProbePort)) return;

    // Set before the work is handed over, so that the next tick cannot start a second probe beside
    // this one.
    session.tcpProbeInFlight = true;
    // The work gets copies of all it needs and never touches the session. The completion holds
    // only a weak pointer, so a probe does not keep a removed session alive.
    engine.scheduler.offload(
        [network = engine.environment.network, address = *target, interface = session.tunnelInterface,
         port = static_cast<std::uint16_t>(session.profile.tcpProbePort)] {
            return network->tcpConnect(address, port, interface, tcpProbeLimit);
        },
        [weak = session.weak_from_this(), generation = session.generation](bool answered) {
            auto probed = weak.lock();
            if (!probed) return;
            probed->tcpProbeInFlight = false;
            // An answer from an earlier generation is dropped, since it tells nothing of the
            // present connection. The flag above is cleared in either case; left set, it would
            // block all further probes of this session.
            if (probed->generation == generation) probed->tcpProbeResult = answered;
        });
}

} // namespace nimbrel
