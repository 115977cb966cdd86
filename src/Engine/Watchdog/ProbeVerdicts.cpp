/*
 * Judges where the kernel would send a packet against where it should go, and condenses the judged
 * lines into one sentence for the user. Nothing is looked up here; the route, the expected tunnel
 * and the interface's role come from the caller.
 */
#include "Engine/Watchdog/ProbeVerdicts.h"

#include <algorithm>

#include "Localization/L10n.h"

namespace nimbrel::ProbeVerdicts {

using enum RouteProbeReport::Verdict;

Judgement intoTunnel(const RouteLookup& route, const std::optional<std::string>& tunnel) {
    // A reject route may name an interface too, even the expected one.
    std::string way = route.isReject ? "reject" : route.interface.value_or("?");
    // With the tunnel down the result is a warning whatever the route says. With it up, a reject
    // is a problem, since "reject" does not match the tunnel's name.
    if (!tunnel) {
        return {warning, route.isReject ? tr("туннель не подключён, чёрная дыра: пакет не уйдёт мимо")
                                        : tr("туннель не подключён: пакет уйдёт в %@", way)};
    }
    if (way == *tunnel) return {ok, tr("в туннель %@", way)};
    return {problem, tr("уходит в %@, а не в %@", way, *tunnel)};
}

// A reject is a problem for any role, because the traffic is meant to leave the machine.
Judgement pastTunnels(const RouteLookup& route, InterfaceRole role) {
    if (route.isReject) return {problem, tr("reject: пакет не уйдёт")};
    std::string way = route.interface.value_or("?");
    if (role == InterfaceRole::physical) return {ok, tr("через физический интерфейс %@", way)};
    if (role == InterfaceRole::ourTunnel) return {problem, tr("уходит в наш туннель %@, а должен мимо", way)};
    return {problem, tr("уходит в %@: чужой VPN забирает этот трафик", way)};
}

std::size_t count(const RouteProbeReport& report, RouteProbeReport::Verdict verdict) {
    return std::ranges::count(report.lines, verdict, &RouteProbeReport::Line::verdict);
}

std::string summary(const RouteProbeReport& report) {
    std::string text = tr("Всё идёт туда, куда нужно.");
    // Problems hide warnings: two problems and one warning are reported as two problems. Skipped
    // lines change nothing.
    if (std::size_t problems = count(report, problem); problems > 0) {
        text = tr("Проблем: %@. Пакеты уходят не туда, куда нужно.", problems);
    } else if (count(report, warning) > 0) {
        text = tr("Маршруты на месте, но подключение не активно.");
    }
    // A foreign full tunnel is appended to whichever sentence was chosen, even the good one.
    if (report.foreignFullTunnel.empty()) return text;
    return text + tr(" Чужой VPN забирает весь интернет: %@.", Text::join(report.foreignFullTunnel, ", "));
}

} // namespace nimbrel::ProbeVerdicts
