/*
 * Turns facts already gathered about one internal session into findings for the watchdog. The
 * functions return at the first condition that matches, so the order of their tests decides which
 * finding wins when several apply. An empty verdict means that a check has nothing to say at
 * present, for instance while the routes are inactive or a restart is pending. Acting on a
 * finding, such as carrying out a recovery, is left to the caller.
 */
#include "Engine/Watchdog/InternalVerdicts.h"

#include "Base/Collections.h"
#include "Engine/EngineTexts.h"
#include "Engine/Watchdog/RouteVerdicts.h"
#include "Localization/L10n.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel::InternalVerdicts {
namespace {

constexpr Seconds startLimit = 45;
constexpr std::size_t mostListed = 3;

// The count is clamped first, since taking more items from a span than it holds is undefined. Five
// items give the first three; the caller has to add the ellipsis.
template <class Item>
std::string firstFew(const std::vector<Item>& items) {
    return Text::join(std::span(items).first(std::min(items.size(), mostListed)), ", ");
}

std::string interfaceName(const InternalSession& session) {
    return session.tunnelInterface.value_or("ppp");
}

} // namespace

// Repaired rejects outrank the rest: with two put back and five installed, the two are reported.
// Installed rejects alone still count as a failure, because they stand in for a tunnel that is
// down. Without either, only active routes make a pass.
Verdict blackhole(const InternalSession& session, const ReconcileReport& routes, std::size_t rejectsInstalled) {
    auto repaired = routes.repairedFor(RouteVerdicts::isFor(RoutePurpose::blackhole(session.id)));
    if (!repaired.empty()) {
        return Finding::failed(tr("reject-маршруты пропадали: %@", repaired.size()), tr("поставлены заново"));
    }
    if (rejectsInstalled > 0) {
        return Finding::failed(tr("туннель не подключён"), tr("reject на адреса профиля: %@", rejectsInstalled));
    }
    if (session.routesActive) return Finding::passed(tr("туннель подключён, reject не нужен"));
    return std::nullopt;
}

Verdict process(const InternalSession& session, const FortiClientBackend& backend) {
    // A running program must imply that `process` is set, because the text dereferences it.
    if (session.programRuns()) {
        return Finding::passed(
            forti(backend, LocalizedText("openfortivpn работает (pid %@)", session.process->processIdentifier())));
    }
    // During a hard restart the program is expected to be away, so its absence must not ask for
    // another recovery.
    if (session.pendingHardRestart) return std::nullopt;
    return Finding::needsRecovery(forti(backend, LocalizedText("процесса openfortivpn нет")));
}

Verdict tunnelIsUp(const InternalSession& session, Date now) {
    if (session.tunnelReady) return Finding::passed(tr("туннель поднят"));
    // A session without a start time has waited zero seconds and gets no verdict. The limit is
    // inclusive: at exactly 45 s the check still waits, at 46 s it asks for a recovery.
    Seconds waited = now - session.startedAt.value_or(now);
    if (waited <= startLimit) return std::nullopt;
    return Finding::needsRecovery(tr("нет «Tunnel is up» %@ после старта", secondsText(waited)));
}

Verdict tunnelInterface(const InternalSession& session, const std::optional<std::vector<IPv4Address>>& addresses) {
    // Either flag is enough to expect an interface: routes that are still active need one even
    // when the tunnel is no longer marked ready.
    if (!session.tunnelReady && !session.routesActive) return std::nullopt;
    if (!addresses) return Finding::needsRecovery(tr("интерфейса %@ нет", interfaceName(session)));
    if (addresses->empty()) return Finding::needsRecovery(tr("%@ без адреса", interfaceName(session)));
    return RouteVerdicts::interfaceIsUp(interfaceName(session), *addresses);
}

Verdict profileRoutes(const InternalSession& session, const ReconcileReport& routes, bool interfaceHasAddress,
                      std::size_t installed) {
    if (!session.routesActive) return std::nullopt;
    PurposeTest leadsIntoTunnel = [id = session.id](const RoutePurpose& purpose) {
        return purpose == RoutePurpose::tunnel(id) || purpose == RoutePurpose::tunnelDNS(id) ||
               purpose == RoutePurpose::tunnelResolved(id);
    };
    // Refused routes come before repaired ones, so a pass or a repair is never reported while a
    // route into the tunnel is missing. If the interface has its address, the refusal is taken for
    // a conflict; without one, recovering the session is the remedy.
    if (auto refused = routes.failedFor(leadsIntoTunnel); !refused.empty()) {
        if (interfaceHasAddress) return Finding::conflict(RouteVerdicts::refusalText(refused.front()));
        return Finding::needsRecovery(tr("интерфейса %@ нет, маршрут %@ не встал: %@", interfaceName(session),
                                         refused.front().route.spec, refused.front().reason));
    }
    auto repaired =
        mapped(routes.repairedFor(leadsIntoTunnel), [](const PlannedRoute& route) { return route.spec.destination; });
    if (repaired.empty()) return Finding::passed(tr("маршрутов через %@: %@", interfaceName(session), installed));
    // Five repaired routes are shown as three destinations and an ellipsis, three as they are.
    return Finding::failed(tr("пропадали маршруты: %@%@", firstFew(repaired), repaired.size() > mostListed ? "…" : ""),
                           tr("возвращены маршруты"));
}

Finding silentGateway(const InternalSession& session, Seconds connectedFor, std::uint64_t packetsSent) {
    std::string silence =
        tr("за %@ от шлюза не пришло ни одного пакета, отправлено %@: шлюз принял вход, но данные не доставляет",
           secondsText(connectedFor), packetsSent);
    // With a limit of 2, sessions with 0 or 1 silent restarts are dialled again, and the one with
    // 2 is only reported. Where traffic is not verified, the silence is reported at once, even
    // with 0 restarts used.
    if (session.verifyTraffic && session.silentRestarts < silentRestartLimit) {
        return Finding::needsRecovery(silence, RecoveryAction::hard);
    }
    return Finding::failed(silence, tr("ничего: перезапуск не поможет или уже был (%@ из %@)", session.silentRestarts,
                                       silentRestartLimit));
}

Verdict resolverFiles(const InternalSession& session, const ResolverResult& resolvers,
                      const SplitDNSManaging& splitDNS) {
    if (!session.resolverDNS) return std::nullopt;
    if (resolvers.unavailableReason) return Finding::failed(*resolvers.unavailableReason);
    SplitDNSTexts texts = splitDNS.texts();
    auto locations = mapped(session.profile.domainNames(), [&](const auto& name) { return splitDNS.location(name); });

    // Only blocked places that belong to this profile's domains count; those of other owners are
    // no concern of this session.
    auto foreign = filtered(resolvers.blocked, [&](const std::string& place) { return contains(locations, place); });
    if (!foreign.empty()) return Finding::failed(texts.foreign(Text::join(foreign, ", ")), texts.foreignActionText());
    // Files written again just now mean that they had been missing or different, so the check
    // fails although they are in place again.
    auto rewritten = resolvers.domainsWrittenFor(ResolverOwner::profile(session.id));
    if (rewritten.empty()) return Finding::passed(texts.ok(locations.size()));
    return Finding::failed(texts.rewritten(Text::join(rewritten, ", ")), texts.rewrittenActionText());
}

Verdict dnsRefresh(const InternalSession& session, const std::vector<IPv4Address>& before, Date silenceLimit) {
    if (!session.routesActive || session.profile.domainNames().empty()) return std::nullopt;
    auto server = session.resolverDNS ? session.resolverDNS : session.effectiveDNS();
    std::vector<DomainName> failing;
    for (const auto& [name, resolution] : session.domains) {
        // An earlier date is the smaller one, so this holds when the silence began before the
        // limit. One such domain is enough and discards the names collected so far. Without a
        // known server there is nobody to blame, and silence alone triggers nothing.
        if (server && resolution.silentSince && *resolution.silentSince < silenceLimit) {
            return Finding::needsRecovery(tr("DNS %@ молчит дольше двух периодов", *server));
        }
        if (resolution.problem()) failing.push_back(name);
    }
    if (!failing.empty()) {
        return Finding::failed(tr("не резолвится: %@", firstFew(failing)), tr("старые /32 оставлены до истечения"));
    }
    auto addresses = session.resolvedAddresses();
    // The lists are compared in order, so `before` has to be the session's own list as it stood
    // ahead of the refresh.
    if (addresses == before) return Finding::passed(tr("адресов: %@", addresses.size()));
    return Finding::failed(tr("сменились A-адреса: %@", Text::join(addresses, ", ")), tr("обновлены /32"));
}

Verdict tcpProbe(const InternalSession& session) {
    auto target = tcpTarget(session.profile);
    // No result means that no probe has finished, which is different from a result of false and
    // must not cause a recovery.
    if (session.status != ConnectionStatus::connected || !target || !session.tcpProbeResult) return std::nullopt;
    auto port = session.profile.tcpProbePort;
    if (*session.tcpProbeResult) return Finding::passed(tr("%@:%@ отвечает", *target, port));
    return Finding::needsRecovery(tr("нет TCP-соединения с %@:%@ за 3 с", *target, port));
}

} // namespace nimbrel::InternalVerdicts
