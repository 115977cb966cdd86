#include "Engine/Watchdog/ExitChecks.h"

#include "Base/Collections.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/NetworkView.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionControl.h"
#include "Engine/SessionTable.h"
#include "Engine/StoredState.h"
#include "Engine/Watchdog/CheckRound.h"
#include "Engine/Watchdog/ExitVerdicts.h"
#include "Engine/Watchdog/Inspection.h"
#include "Engine/Watchdog/RelayHealth.h"
#include "Engine/Watchdog/RouteVerdicts.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

/// Where an echo through the tunnel is answered: the exit's DNS server, whose host answers pings also while the
/// server that answers names is silent.
std::optional<IPv4Address> echoTarget(const ExitSession& session) {
    auto servers = session.profile.dnsAddresses();
    return servers.empty() ? std::nullopt : std::optional(servers.front());
}

/// Whether anything comes back through the tunnel, asked once it has looked silent. An answer counts as traffic, as
/// the tunnel's own counters will say too.
void askForEcho(EngineContext& engine, ExitSession& session) {
    if (session.trafficEcho != ExitSession::Echo::wanted) return;
    auto target = echoTarget(session);
    if (!target || !session.utun) {
        session.trafficEcho = ExitSession::Echo::unanswered;
        return;
    }
    session.trafficEcho = ExitSession::Echo::asked;
    engine.scheduler.offload([network = engine.environment.network, target = *target,
                              interface = *session.utun] { return network->ping(target, interface); },
                             whileCurrent(session, [](ExitSession& asked, std::optional<double> milliseconds) {
                                 if (asked.trafficEcho != ExitSession::Echo::asked) return;
                                 if (milliseconds) {
                                     asked.trafficMark.reset();
                                     asked.trafficEcho = ExitSession::Echo::none;
                                 } else {
                                     asked.trafficEcho = ExitSession::Echo::unanswered;
                                 }
                             }));
}

Verdict judgedTraffic(EngineContext& engine, ExitSession& session, Date now) {
    // Without a network nothing comes back through any tunnel; once it is back, the silence starts anew.
    if (!engine.network.physical) {
        session.trafficMark.reset();
        session.trafficEcho = ExitSession::Echo::none;
        return std::nullopt;
    }
    auto counters = engine.environment.network->interfaceTraffic(*session.utun);
    Verdict verdict = ExitVerdicts::carriesSomething(session, counters, now);
    askForEcho(engine, session);
    return verdict;
}

class ExitRound final : CheckRound {
public:
    ExitRound(EngineContext& context, ExitSession& record, const Inspection& inspection)
        : CheckRound(context, record, ProfileKind::exit), session(record), found(inspection) {}

    void run() {
        if (found.table) {
            if (auto reason = foreignVPN()) return conflict(CheckKind::tunnelInterface, *reason);
            check(CheckKind::blackhole, [&] { return blackhole(); });
            check(CheckKind::directRoutes, [&] { return directRoutes(); });
        }
        if (waitsForRetry()) return;
        check(CheckKind::process, [&] { return ExitVerdicts::process(session, *engine.environment.wireGuard); });
        if (session.routesActive) checkTunnel();
        if (found.table) check(CheckKind::serverRoute, [&] { return serverRoute(*found.table); });

        engine.exit.fetchExternalIP(session, Refresh::whenDue);
        engine.exit.checkExitMTU(session);
        bool connected = session.status == ConnectionStatus::connected;
        if (connected && session.utun && engine.sessions.isEnabled(CheckKind::exitDNS, session.id)) {
            if (session.dnsMode == ExitDNSMode::relay) RelayHealth(engine, session).checkExitDNS();
            if (session.dnsMode == ExitDNSMode::direct && session.relayGivenUp)
                RelayHealth(engine, session).retryGivenUpRelay();
        }
    }

private:
    std::string recover(std::optional<RecoveryAction> /*forcing*/) override { return engine.exit.recoverExit(session); }
    void conflict(CheckKind /*which*/, const std::string& reason) override {
        engine.exit.exitConflict(session, reason);
    }

    /// Looked for whatever checks are on.
    std::optional<std::string> foreignVPN() const {
        auto refused = found.routes.failedFor(RouteVerdicts::isFor(RoutePurpose::exitWide()));
        if (session.routesActive && !refused.empty() && engine.network.hasAddress(session.utun)) {
            return RouteVerdicts::refusalText(refused.front());
        }
        if (engine.network.foreignFullTunnel.empty()) return std::nullopt;
        return tr("появился чужой полнотуннельный маршрут: %@",
                  Text::join(engine.network.foreignFullTunnelTexts(), ", "));
    }

    Verdict blackhole() const {
        PurposeTest isReject = RouteVerdicts::isFor(RoutePurpose::exitBlackhole());
        return ExitVerdicts::blackhole(session, engine.routes.reconciler.installedCount(isReject));
    }

    Verdict directRoutes() {
        DirectRouting& direct = engine.direct;
        auto unresolved = filtered(engine.state.directDomainNames(), [&](const DomainName& name) {
            const DomainResolution* resolution = valueAt(direct.records().domains, name);
            return resolution && resolution->problem();
        });
        auto rewritten = found.resolvers.domainsWrittenFor(ResolverOwner::directList());
        SplitDNSTexts texts = engine.environment.splitDNS->texts();
        if (auto fault = ExitVerdicts::directFault(found.routes, rewritten, unresolved, texts)) return fault;

        if (std::exchange(direct.directLookupChanged, false) || direct.directAddresses() != found.directBefore) {
            return Finding::failed(tr("сменились адреса доменов"), tr("обновлены /32"));
        }
        return Finding::passed(
            tr("маршрутов мимо выхода: %@", engine.routes.reconciler.installedCount(ExitVerdicts::isDirect)));
    }

    void checkTunnel() {
        check(CheckKind::tunnelInterface, [&] {
            return ExitVerdicts::tunnelInterface(
                session.utun.value_or(engine.environment.wireGuard->interfaceKind()),
                engine.network.addressesOf(session.utun).value_or(std::vector<IPv4Address>()), found.routes);
        });
        engine.exit.updateHandshake(session);
        // A handshake goes on without the interface's address, so it does not outweigh the check that has just failed.
        if (session.status != ConnectionStatus::connected && !hasStartedRecovery() &&
            ExitVerdicts::hasFreshHandshake(session, engine.scheduler.now())) {
            engine.exit.markExitConnected(session);
        }
        check(CheckKind::session, [&]() -> Verdict {
            Date now = engine.scheduler.now();
            Verdict handshake = ExitVerdicts::handshake(session, now);
            bool carries =
                session.status == ConnectionStatus::connected && ExitVerdicts::hasFreshHandshake(session, now);
            if (!carries || (handshake && handshake->kind != Finding::Kind::passed)) return handshake;
            return judgedTraffic(engine, session, now).value_or(*handshake);
        });
    }

    Verdict serverRoute(const RoutingTable& table) const {
        const auto& physical = engine.network.physical;
        if (!session.endpoint || !physical || physical->isOnLink(*session.endpoint)) return std::nullopt;
        IPv4Address server = *session.endpoint;
        auto repaired = found.routes.repairedFor(RouteVerdicts::isFor(RoutePurpose::serverBypass(session.id)));
        auto route = RouteVerdicts::ServerRoute::trace(server, !repaired.empty(), table, [&](const RoutingTable* in) {
            return serverPath(engine, server, *physical, in);
        });
        return RouteVerdicts::serverRoute(route, engine.environment.texts);
    }

    ExitSession& session;
    const Inspection& found;
};

/// Only the tunnel's traffic: the handshakes of a server that sends what the tunnel carries elsewhere go on.
class TrafficRound final : CheckRound {
public:
    TrafficRound(EngineContext& context, ExitSession& record)
        : CheckRound(context, record, ProfileKind::exit), session(record) {}

    void run() {
        check(CheckKind::session, [&] { return judgedTraffic(engine, session, engine.scheduler.now()); });
    }

private:
    std::string recover(std::optional<RecoveryAction> /*forcing*/) override { return engine.exit.recoverExit(session); }
    void conflict(CheckKind /*which*/, const std::string& reason) override {
        engine.exit.exitConflict(session, reason);
    }

    ExitSession& session;
};

} // namespace

void watchExitTraffic(EngineContext& engine) {
    auto exit = engine.sessions.activeExit();
    if (!exit || exit->status != ConnectionStatus::connected || !exit->routesActive || !exit->utun) return;
    TrafficRound(engine, *exit).run();
}

void checkExit(EngineContext& engine, ExitSession& session, const Inspection& found) {
    bool rests = session.phase == SessionPhase::idle || session.phase == SessionPhase::waitingSecrets;
    if (!rests && !session.hasFailedForGood()) ExitRound(engine, session, found).run();
}

} // namespace nimbrel
