/*
 * Turns facts gathered elsewhere about the exit into findings for the log, or into nothing when it
 * is too early or there is nothing to tell. Within each function the order of the tests sets the
 * priority, since the first match is the one reported. Most functions only read the session. The
 * traffic check also keeps a mark and an echo state in it, so it has to see the same session tick
 * after tick to reach a judgement.
 */
#include "Engine/Watchdog/ExitVerdicts.h"

#include "Engine/EngineTexts.h"
#include "Engine/TunnelTraffic.h"
#include "Engine/Watchdog/RouteVerdicts.h"
#include "Localization/L10n.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel::ExitVerdicts {
namespace {

/// WireGuard refuses the keys of an older one.
constexpr Seconds handshakeLifetime = 180;
// Counted from the start of the session, and consulted only when there is no fresh handshake.
constexpr Seconds firstHandshakeLimit = 20;

} // namespace

bool isDirect(const RoutePurpose& purpose) {
    return purpose.kind() == RoutePurpose::Kind::direct || purpose.kind() == RoutePurpose::Kind::directDNS;
}

// The limit itself is already too old: 179 s is fresh, 180 s is not. A session without a handshake
// is never fresh.
bool hasFreshHandshake(const ExitSession& session, Date now) {
    return session.lastHandshake && now - *session.lastHandshake < handshakeLifetime;
}

// Installed rejects decide first, even if the session's routes are marked active. With neither
// rejects nor active routes there is nothing to report.
Verdict blackhole(const ExitSession& session, std::size_t rejectsInstalled) {
    if (rejectsInstalled > 0) {
        return Finding::failed(tr("выход не подключён"),
                               tr("0/1 и 128/1 — reject, адреса «прямо в интернет» идут мимо"));
    }
    if (session.routesActive) return Finding::passed(tr("выход подключён, reject не нужен"));
    return std::nullopt;
}

Verdict directFault(const ReconcileReport& routes, const std::vector<DomainName>& rewritten,
                    const std::vector<DomainName>& unresolved, const SplitDNSTexts& texts) {
    // A refused route outranks repairs, and repairs outrank unresolved names, so a tick that
    // repaired something doesn't mention the names. Of several refusals only the first is told.
    if (auto refused = routes.failedFor(isDirect); !refused.empty()) {
        return Finding::failed(RouteVerdicts::refusalText(refused.front()), tr("повтор на следующей проверке"));
    }
    std::vector<std::string> repairs;
    if (auto count = routes.repairedFor(isDirect).size()) repairs.push_back(tr("маршрутов пропадало: %@", count));
    if (!rewritten.empty()) repairs.push_back(texts.directRewrittenPrefix + ": " + Text::join(rewritten, ", "));
    if (!repairs.empty()) return Finding::failed(Text::join(repairs, "; "), texts.directActionText());
    if (unresolved.empty()) return std::nullopt;
    return Finding::failed(tr("DNS физической сети не ответил: %@", Text::join(unresolved, ", ")),
                           tr("старые /32 оставлены"));
}

Verdict process(const ExitSession& session, const WireGuardDriving& driver) {
    if (session.programRuns()) {
        int pid = session.process->processIdentifier();
        return Finding::passed(pid > 0 ? wg(driver, LocalizedText("wireguard-go работает (pid %@)", pid))
                                       : tr("%@ работает", driver.programName()));
    }
    // The program is expected to be absent while a hard restart is pending; asking for recovery
    // here would call for another one on top of it.
    if (session.pendingHardRestart) return std::nullopt;
    return Finding::needsRecovery(wg(driver, LocalizedText("процесса wireguard-go нет")));
}

Finding tunnelInterface(const std::string& interface, const std::vector<IPv4Address>& addresses,
                        const ReconcileReport& routes) {
    if (addresses.empty()) return Finding::needsRecovery(tr("интерфейса %@ нет или он без адреса", interface));
    // These routes are back already, so this is a plain failure and starts no recovery. A missing
    // address is tested earlier because it does need one.
    if (!routes.repairedFor(RouteVerdicts::isFor(RoutePurpose::exitWide())).empty()) {
        return Finding::failed(tr("пропадали 0/1 и 128/1 через %@", interface), tr("возвращены маршруты"));
    }
    return RouteVerdicts::interfaceIsUp(interface, addresses);
}

Verdict handshake(const ExitSession& session, Date now) {
    std::string age = secondsText(now - session.lastHandshake.value_or(now));
    if (hasFreshHandshake(session, now)) return Finding::passed(tr("последнее рукопожатие %@ назад", age));
    // Without a fresh handshake, a session started 15 s ago yields nothing and one started 25 s
    // ago needs recovery. An unset start counts as now, which also yields nothing.
    if (now - session.startedAt.value_or(now) <= firstHandshakeLimit) return std::nullopt;
    return Finding::needsRecovery(session.lastHandshake ? tr("рукопожатия не было %@", age)
                                                        : tr("рукопожатия ещё не было"));
}

// Silence is judged in steps over several ticks: the first silent verdict asks for an echo, later
// ones wait, and only an unanswered echo leads to recovery.
Verdict carriesSomething(ExitSession& session, std::optional<InterfaceTraffic> counters, Date now) {
    if (!counters) return std::nullopt;
    // Clearing the echo together with the mark makes a later silence earn its own echo; an old
    // unanswered one would otherwise condemn the tunnel at once.
    auto restartMark = [&] {
        session.trafficMark = counters;
        session.trafficMarkedAt = now;
        session.trafficEcho = ExitSession::Echo::none;
    };
    // The first reading has nothing to be compared with, so it only becomes the mark.
    if (!session.trafficMark) return restartMark(), std::nullopt;
    using enum TunnelTraffic::Verdict;
    switch (TunnelTraffic::verdict(session.trafficMark, counters, now - session.trafficMarkedAt)) {
        case undecided: return std::nullopt;
        case trafficSeen: return restartMark(), std::nullopt;
        case gatewaySilent: break;
    }
    if (session.trafficEcho != ExitSession::Echo::unanswered) {
        if (session.trafficEcho == ExitSession::Echo::none) session.trafficEcho = ExitSession::Echo::wanted;
        return std::nullopt;
    }
    // The mark is not moved during silence, so the duration told here keeps growing from the last
    // mark.
    return Finding::needsRecovery(tr("рукопожатия идут, но из туннеля %@ ничего не приходит %@",
                                     session.utun.value_or(""), secondsText(now - session.trafficMarkedAt)));
}

} // namespace nimbrel::ExitVerdicts
