/*
 * Answers the user's question of which way the traffic of one profile takes. prepare() turns the
 * profile and its session into questions and copies the means to answer them; ask() works with
 * these copies alone and may block; keep() writes the outcome back into the engine, the log and a
 * snapshot. The calls have to come in this order. Each question carries the expected way, and
 * ProbeVerdicts compares the route found with it.
 */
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

// The physical network is read once here, so the questions, the expectations and the report agree
// even if it changes meanwhile.
RouteProbe::RouteProbe(EngineContext& context, UUID profileID)
    : engine(&context), id(profileID), physical(context.environment.network->physicalNetwork()) {}

// Gives nothing for an ID that is neither a profile nor an exit, for instance one deleted in the
// meantime.
std::optional<RouteProbe> RouteProbe::prepare(EngineContext& engine, UUID id) {
    const auto* profile = engine.state.configuration().profile(id);
    const auto* exit = engine.state.configuration().exit(id);
    if (!profile && !exit) return std::nullopt;
    RouteProbe probe(engine, id);
    probe.asked = profile ? probe.questions(*profile) : probe.questions(*exit);
    const EngineEnvironment& environment = engine.environment;
    // The values are listed by position and must follow the order of the fields. Our interfaces
    // are collected now, because ask() does not consult the engine.
    probe.means = {environment.routes,
                   environment.network,
                   environment.dns,
                   engine.network.ourInterfaces(),
                   environment.texts.routeLookupFailed(),
                   environment.fence};
    return probe;
}

RouteProbe::Answer RouteProbe::ask() const {
    Answer answer{.report = {.profileID = id, .physical = physical}};
    // If the table cannot be read, the foreign tunnels stay unset, which is not the same as
    // finding none.
    if (auto table = means.routes->table()) {
        answer.foreignFullTunnel = means.network->foreignFullTunnel(*table, means.ourInterfaces);
    }
    for (const Question& question : asked) answer.report.lines.push_back(this->answer(question));
    return answer;
}

RouteProbeReport RouteProbe::keep(EngineContext& engine, Answer answer) {
    // Unset means unknown, so the engine keeps what it knew before, and the report shows that.
    if (answer.foreignFullTunnel) engine.network.foreignFullTunnel = std::move(*answer.foreignFullTunnel);
    RouteProbeReport& report = answer.report;
    report.foreignFullTunnel = engine.network.foreignFullTunnelTexts();
    // The summary mentions foreign tunnels, so the report must have them by now.
    report.summary = ProbeVerdicts::summary(report);
    // Only problems make the log entry a failure; a report with nothing but warnings is logged as
    // good.
    engine.watchdogLog.record(report.profileID, verdictOf(ProbeVerdicts::count(report, problem) == 0),
                              tr("Проверить маршрут"), report.summary, tr("ничего"));
    engine.snapshots.publish();
    // `report` is a reference into the answer, so without the move it would be copied.
    return std::move(report);
}

RouteProbe::Expectation RouteProbe::viaPhysical() const {
    return {.name = physical ? physical->interface : tr("физический интерфейс"), .isPhysical = true};
}

// The name is for display and has a placeholder, while `tunnel` is what the route is compared
// with. Left empty, it leads to the warning that the tunnel is down.
RouteProbe::Expectation RouteProbe::viaExit(const std::optional<std::string>& tunnel) const {
    return {.name = tunnel.value_or(engine->environment.texts.exitTunnelPlaceholder()), .tunnel = tunnel};
}

std::vector<RouteProbe::Question> RouteProbe::questions(const InternalProfile& profile) const {
    auto session = engine->sessions.internal(profile.id);
    // An interface counts only while the session's routes are active. Before that the tunnel is
    // treated as not connected, even if its interface already exists.
    auto interface = session && session->routesActive ? session->tunnelInterface : std::nullopt;
    Expectation tunnel{.name = interface.value_or(tr("ppp туннеля")), .tunnel = interface};
    // A gateway reached through the exit is expected in the exit's tunnel, any other on the
    // physical interface.
    Expectation gatewayWay =
        profile.viaExit ? viaExit(exitInterfaceForGateways(*engine, Handshake::notRequired)) : viaPhysical();
    return {
        serverQuestion(tr("Шлюз FortiGate"), session ? session->serverAddress : std::nullopt, profile.host, gatewayWay),
        addressQuestion(profile, session.get(), tunnel),
        dnsQuestion(profile, session.get(), tunnel),
    };
}

std::vector<RouteProbe::Question> RouteProbe::questions(const ExitProfile& profile) const {
    auto session = engine->sessions.exitWith(profile.id);
    Expectation tunnel = viaExit(session && session->routesActive ? session->utun : std::nullopt);
    std::vector<Question> all = {
        serverQuestion(tr("Сервер WireGuard"), session ? session->endpoint : std::nullopt, profile.endpointHost,
                       viaPhysical()),
        AddressQuestion{.label = tr("Интернет (1.1.1.1)"), .known = internetHost, .wanted = tunnel},
    };
    if (auto dns = firstOf(profile.dnsAddresses()))
        all.push_back(AddressQuestion{.label = tr("DNS выхода"), .known = dns, .wanted = tunnel});
    // Without a DNS mode the session has not set up the exit's DNS, so there is nothing to ask
    // about.
    if (session && session->dnsMode) all.push_back(exitDNSQuestion(*session));

    const auto& networks = engine->state.directNetworks();
    // A configured direct network is preferred to an address of a direct domain. With neither, the
    // line is left out instead of being shown as skipped.
    Address direct = networks.empty() ? firstOf(engine->direct.directAddresses()) : networks.front().address();
    if (direct)
        all.push_back(AddressQuestion{.label = tr("Прямо в интернет"), .known = direct, .wanted = viaPhysical()});
    return all;
}

RouteProbe::Question RouteProbe::serverQuestion(const std::string& label, Address known, const std::string& host,
                                                const Expectation& wanted) const {
    AddressQuestion question{.label = label,
                             .known = known,
                             .wanted = wanted,
                             .unknown = tr("имя %@ не разрешилось через DNS физической сети", host)};
    // Only the lookup is prepared here; the name is resolved in answer(), so that the wait falls
    // into ask().
    if (!known) question.lookup = engine->network.physicalLookup(host);
    return question;
}

RouteProbe::Question RouteProbe::addressQuestion(const InternalProfile& profile, const InternalSession* session,
                                                 const Expectation& tunnel) const {
    Address listed = firstHost(profile);
    Address resolved = session ? firstOf(session->resolvedAddresses()) : std::nullopt;
    // An address listed in the profile wins over a resolved one, which gets a label of its own.
    // With neither, the question goes out without an address and ends as skipped.
    if (!listed && resolved) return AddressQuestion{.label = tr("Адрес домена"), .known = resolved, .wanted = tunnel};
    return AddressQuestion{
        .label = tr("Адрес профиля"), .known = listed, .wanted = tunnel, .unknown = tr("в профиле нет адресов")};
}

RouteProbe::Question RouteProbe::dnsQuestion(const InternalProfile& profile, const InternalSession* session,
                                             const Expectation& tunnel) const {
    // The DNS in use by the session comes before the one entered in the profile, which is trimmed
    // and may fail to parse.
    Address server = session ? session->effectiveDNS() : std::nullopt;
    if (!server) server = IPv4Address::parse(Text::trimWhitespace(profile.dnsServer));
    // A server that gets no route into the tunnel is expected on the physical interface; expecting
    // the tunnel would report a problem where all is as planned.
    if (server && !RoutePlanner::needsTunnelRoute(*server, physical)) {
        return AddressQuestion{.label = tr("DNS профиля"),
                               .known = server,
                               .wanted = viaPhysical(),
                               .remark = tr("публичный или локальный адрес: маршрут в туннель не ставится")};
    }
    return AddressQuestion{.label = tr("DNS профиля"),
                           .known = server,
                           .wanted = tunnel,
                           .unknown = profile.domainNames().empty() ? tr("доменов нет, DNS не нужен")
                                                                    : tr("шлюз не прислал DNS, укажите его вручную")};
}

RouteProbe::Question RouteProbe::exitDNSQuestion(const ExitSession& session) const {
    std::string label = tr("DNS системы");
    std::string tunnel = session.utun.value_or(engine->environment.wireGuard->interfaceKind());
    if (session.dnsMode == ExitDNSMode::direct) {
        Address server = firstOf(session.profile.dnsAddresses());
        // In direct mode there is no relay to probe, so the finished line is returned in place of
        // a question.
        return Line{label, server, tunnel, {}, tr("ретранслятор"), warning, tr("ретранслятор не используется")};
    }
    return RelayQuestion{label, tunnel, exitDNSList(session)};
}

RouteProbe::Line RouteProbe::answer(const Question& question) const {
    return std::visit(
        [this](const auto& each) -> Line {
            // A line that was settled while the questions were put together is passed on
            // unchanged.
            if constexpr (std::is_same_v<std::decay_t<decltype(each)>, Line>) {
                return each;
            } else {
                return answer(each);
            }
        },
        question);
}

RouteProbe::Line RouteProbe::answer(const RelayQuestion& question) const {
    // This may block for up to 5 s, as the relay and then the exit's DNS are asked.
    RelayAnswers answers = RelayAnswers::probe(*means.relay);
    if (!answers.local) {
        return {question.label,
                relayAddress,
                question.tunnel,
                {},
                "127.0.0.1",
                problem,
                tr("ретранслятор не отвечает на 127.0.0.1:53")};
    }
    // The time is in seconds, so 0.0234 is shown as 23 ms. A silent upstream is only a warning,
    // because the relay itself has answered.
    std::string note = answers.upstream ? tr("127.0.0.1 → %@ через %@, ответ за %@ мс", question.servers,
                                             question.tunnel, std::lround(*answers.upstream * 1000))
                                        : tr("DNS выхода %@ не отвечает через %@", question.servers, question.tunnel);
    return {question.label,
            relayAddress,
            question.tunnel,
            question.servers,
            question.tunnel,
            answers.upstream ? ok : warning,
            note};
}

RouteProbe::Line RouteProbe::answer(const AddressQuestion& question) const {
    Address address = question.known;
    if (!address && question.lookup) {
        // A failed lookup leaves the address empty, and the question is skipped below with its own
        // reason.
        if (auto resolved = question.lookup->resolve(*means.network)) address = *resolved;
    }
    const Expectation& wanted = question.wanted;
    if (!address) {
        return {question.label,
                {},
                {},
                {},
                wanted.name,
                skipped,
                question.unknown.empty() ? tr("адрес неизвестен") : question.unknown};
    }
    auto route = means.routes->lookup(*address);
    // A known address without a route answer is a problem, unlike an unknown address, which is
    // merely skipped.
    if (!route) return {question.label, address, {}, {}, wanted.name, problem, means.routeLookupFailed};

    auto [verdict, note] = wanted.isPhysical ? ProbeVerdicts::pastTunnels(*route, roleOf(route->interface))
                                             : ProbeVerdicts::intoTunnel(*route, wanted.tunnel);
    // Another program's rule matters only for traffic that belongs into a tunnel, and only where a
    // fence exists. It adds to the note and leaves the verdict as it is.
    if (auto rule = !wanted.isPhysical && means.fence ? means.fence->detour(*address, wanted.tunnel) : std::nullopt) {
        note += ". " + tr("правило другой программы «%@»; фильтр пакетов отклоняет этот трафик", *rule);
    }
    if (!question.remark.empty()) note += ". " + question.remark;
    return {question.label, address, route->interface, route->gateway, wanted.name, verdict, note};
}

ProbeVerdicts::InterfaceRole RouteProbe::roleOf(const std::optional<std::string>& interface) const {
    using Role = ProbeVerdicts::InterfaceRole;
    // A route without an interface cannot be shown to be ours or physical, so it counts as
    // foreign.
    if (!interface) return Role::foreign;
    if (means.network->isPhysicalInterface(*interface)) return Role::physical;
    return means.ourInterfaces.contains(*interface) ? Role::ourTunnel : Role::foreign;
}

} // namespace nimbrel
