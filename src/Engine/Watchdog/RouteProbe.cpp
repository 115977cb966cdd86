#include "Engine/Watchdog/RouteProbe.h"

#include <cmath>

#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitDNS.h"
#include "Engine/Internal/GatewayPath.h"
#include "Engine/NetworkView.h"
#include "Engine/Routing/RoutePlanner.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/Watchdog/RelayHealth.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"
#include "Platform/FenceKeeping.h"

namespace nimbrel {
namespace {

using enum RouteProbeReport::Verdict;

constexpr IPv4Address internetHost(1, 1, 1, 1);
constexpr IPv4Address relayAddress(127, 0, 0, 1);

std::optional<IPv4Address> firstOf(const std::vector<IPv4Address>& addresses) {
    return addresses.empty() ? std::nullopt : std::optional(addresses.front());
}

} // namespace

RouteProbe::RouteProbe(EngineContext& context)
    : engine(context), physical(context.environment.network->physicalNetwork()) {}

std::optional<RouteProbeReport> RouteProbe::run(UUID id) const {
    const auto* profile = engine.state.configuration().profile(id);
    const auto* exit = engine.state.configuration().exit(id);
    if (!profile && !exit) return std::nullopt;

    engine.network.lookForForeignFullTunnel();
    RouteProbeReport report{id, profile ? lines(*profile) : lines(*exit), physical,
                            engine.network.foreignFullTunnelTexts()};
    report.summary = ProbeVerdicts::summary(report);
    engine.watchdogLog.record(id, verdictOf(ProbeVerdicts::count(report, problem) == 0), tr("Проверить маршрут"),
                              report.summary, tr("ничего"));
    engine.snapshots.publish();
    return report;
}

RouteProbe::Expectation RouteProbe::viaPhysical() const {
    return {.name = physical ? physical->interface : tr("физический интерфейс"), .isPhysical = true};
}

RouteProbe::Expectation RouteProbe::viaExit(const std::optional<std::string>& tunnel) const {
    return {.name = tunnel.value_or(engine.environment.texts.exitTunnelPlaceholder()), .tunnel = tunnel};
}

std::vector<RouteProbe::Line> RouteProbe::lines(const InternalProfile& profile) const {
    auto session = engine.sessions.internal(profile.id);
    auto interface = session && session->routesActive ? session->tunnelInterface : std::nullopt;
    Expectation tunnel{.name = interface.value_or(tr("ppp туннеля")), .tunnel = interface};
    return {
        serverLine(tr("Шлюз FortiGate"), session ? session->serverAddress : std::nullopt, profile.host,
                   profile.viaExit ? viaExit(exitInterfaceForGateways(engine, Handshake::notRequired)) : viaPhysical()),
        addressLine(profile, session.get(), tunnel),
        dnsLine(profile, session.get(), tunnel),
    };
}

std::vector<RouteProbe::Line> RouteProbe::lines(const ExitProfile& profile) const {
    auto session = engine.sessions.exitWith(profile.id);
    Expectation tunnel = viaExit(session && session->routesActive ? session->utun : std::nullopt);
    std::vector<Line> all = {
        serverLine(tr("Сервер WireGuard"), session ? session->endpoint : std::nullopt, profile.endpointHost,
                   viaPhysical()),
        probeLine(tr("Интернет (1.1.1.1)"), internetHost, tunnel),
    };
    if (auto dns = firstOf(profile.dnsAddresses())) all.push_back(probeLine(tr("DNS выхода"), dns, tunnel));
    if (session && session->dnsMode) all.push_back(exitDNSProbeLine(*session));

    const auto& networks = engine.state.directNetworks();
    Address direct = networks.empty() ? firstOf(engine.direct.directAddresses()) : networks.front().address();
    if (direct) all.push_back(probeLine(tr("Прямо в интернет"), direct, viaPhysical()));
    return all;
}

RouteProbe::Line RouteProbe::serverLine(const std::string& label, Address known, const std::string& host,
                                        const Expectation& wanted) const {
    if (!known) {
        if (auto resolved = engine.network.resolveViaPhysical(host)) known = *resolved;
    }
    return probeLine(label, known, wanted, tr("имя %@ не разрешилось через DNS физической сети", host));
}

RouteProbe::Line RouteProbe::addressLine(const InternalProfile& profile, const InternalSession* session,
                                         const Expectation& tunnel) const {
    Address listed = firstHost(profile);
    Address resolved = session ? firstOf(session->resolvedAddresses()) : std::nullopt;
    if (!listed && resolved) return probeLine(tr("Адрес домена"), resolved, tunnel);
    return probeLine(tr("Адрес профиля"), listed, tunnel, tr("в профиле нет адресов"));
}

RouteProbe::Line RouteProbe::dnsLine(const InternalProfile& profile, const InternalSession* session,
                                     const Expectation& tunnel) const {
    Address server = session ? session->effectiveDNS() : std::nullopt;
    if (!server) server = IPv4Address::parse(Text::trimWhitespace(profile.dnsServer));
    if (server && !RoutePlanner::needsTunnelRoute(*server, physical)) {
        return probeLine(tr("DNS профиля"), server, viaPhysical(), {},
                         tr("публичный или локальный адрес: маршрут в туннель не ставится"));
    }
    return probeLine(tr("DNS профиля"), server, tunnel,
                     profile.domainNames().empty() ? tr("доменов нет, DNS не нужен")
                                                   : tr("шлюз не прислал DNS, укажите его вручную"));
}

RouteProbe::Line RouteProbe::exitDNSProbeLine(const ExitSession& session) const {
    std::string label = tr("DNS системы");
    std::string tunnel = session.utun.value_or(engine.environment.wireGuard->interfaceKind());
    if (session.dnsMode == ExitDNSMode::direct) {
        Address server = firstOf(session.profile.dnsAddresses());
        return {label, server, tunnel, {}, tr("ретранслятор"), warning, tr("ретранслятор не используется")};
    }
    RelayAnswers answers = RelayAnswers::probe(*engine.environment.dns);
    if (!answers.local) {
        return {label, relayAddress, tunnel, {}, "127.0.0.1", problem, tr("ретранслятор не отвечает на 127.0.0.1:53")};
    }
    std::string servers = exitDNSList(session);
    std::string note = answers.upstream ? tr("127.0.0.1 → %@ через %@, ответ за %@ мс", servers, tunnel,
                                             std::lround(*answers.upstream * 1000))
                                        : tr("DNS выхода %@ не отвечает через %@", servers, tunnel);
    return {label, relayAddress, tunnel, servers, tunnel, answers.upstream ? ok : warning, note};
}

RouteProbe::Line RouteProbe::probeLine(const std::string& label, Address address, const Expectation& wanted,
                                       const std::string& unknown, const std::string& remark) const {
    if (!address) return {label, {}, {}, {}, wanted.name, skipped, unknown.empty() ? tr("адрес неизвестен") : unknown};
    auto route = engine.environment.routes->lookup(*address);
    if (!route) return {label, address, {}, {}, wanted.name, problem, engine.environment.texts.routeLookupFailed()};

    auto [verdict, note] = wanted.isPhysical ? ProbeVerdicts::pastTunnels(*route, roleOf(route->interface))
                                             : ProbeVerdicts::intoTunnel(*route, wanted.tunnel);
    FenceKeeping* fence = engine.environment.fence.get();
    if (auto rule = !wanted.isPhysical && fence ? fence->detour(*address, wanted.tunnel) : std::nullopt) {
        note += ". " + tr("правило другой программы «%@»; фильтр пакетов отклоняет этот трафик", *rule);
    }
    if (!remark.empty()) note += ". " + remark;
    return {label, address, route->interface, route->gateway, wanted.name, verdict, note};
}

ProbeVerdicts::InterfaceRole RouteProbe::roleOf(const std::optional<std::string>& interface) const {
    using Role = ProbeVerdicts::InterfaceRole;
    if (!interface) return Role::foreign;
    if (engine.environment.network->isPhysicalInterface(*interface)) return Role::physical;
    return engine.network.ourInterfaces().contains(*interface) ? Role::ourTunnel : Role::foreign;
}

} // namespace nimbrel
