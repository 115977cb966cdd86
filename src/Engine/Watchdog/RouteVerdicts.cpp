/*
 * Turns the way to a server into a finding. `ServerRoute::trace` settles the path first;
 * `gatewayRoute` then picks out the conflicts and leaves every other case to `serverRoute`.
 */
#include "Engine/Watchdog/RouteVerdicts.h"

#include "Localization/L10n.h"

namespace nimbrel::RouteVerdicts {

PurposeTest isFor(RoutePurpose purpose) {
    // Captured by copy, so the test may outlive this call.
    return [purpose](const RoutePurpose& other) { return other == purpose; };
}

std::string refusalText(const ReconcileReport::Failure& failure) {
    return tr("маршрут %@ не встаёт: %@", failure.route.spec, failure.reason);
}

Finding interfaceIsUp(const std::string& interface, const std::vector<IPv4Address>& addresses) {
    return Finding::passed(interface + ": " + Text::join(addresses, ", "));
}

ServerRoute ServerRoute::trace(IPv4Address server, bool repaired, const RoutingTable& table,
                               const std::function<ServerPath(const RoutingTable*)>& pathIn) {
    ServerPath path = pathIn(&table);
    // The second answer replaces the first whole, so a problem that the repairs cured is not
    // reported; an untroubled, unrepaired path costs one lookup.
    return {server, path.problem || repaired ? pathIn(nullptr) : path, repaired};
}

Finding serverRoute(const ServerRoute& route, const PlatformTexts& texts) {
    std::string action = route.repaired ? tr("возвращён обходной маршрут") : "";
    if (route.path.problem) return Finding::failed(*route.path.problem, action);
    if (!route.path.interface) return Finding::failed(texts.routeLookupFailed(), action);
    // The path is good again by now, but the loss still counts as a failure, with the repair as
    // its action.
    if (route.repaired) return Finding::failed(tr("обходной /32 до %@ пропадал", route.server), action);
    return Finding::passed(tr("%@ через %@", route.server, *route.path.interface));
}

Finding gatewayRoute(const ServerRoute& route, const std::vector<ReconcileReport::Failure>& refused,
                     const PlatformTexts& texts) {
    if (route.path.problem) return Finding::conflict(*route.path.problem);
    // Without an interface, refusals are passed over and `serverRoute` reports a failed lookup; of
    // several refusals, only the first gives its reason.
    if (route.path.interface && !refused.empty()) {
        return Finding::conflict(tr("обходной маршрут до %@ не встал: %@", route.server, refused.front().reason));
    }
    return serverRoute(route, texts);
}

} // namespace nimbrel::RouteVerdicts
