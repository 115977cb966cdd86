#pragma once

#include "Engine/Internal/GatewayPath.h"
#include "Engine/Routing/ReconcileReport.h"
#include "Engine/Watchdog/Finding.h"
#include "Models/PlatformTexts.h"

/// What internal sessions and the exit judge alike. Pure.
namespace nimbrel::RouteVerdicts {

PurposeTest isFor(RoutePurpose purpose);
std::string refusalText(const ReconcileReport::Failure& failure);
Finding interfaceIsUp(const std::string& interface, const std::vector<IPv4Address>& addresses);

/// The way to a session's server, as it is after the tick's repairs.
struct ServerRoute {
    IPv4Address server;
    ServerPath path;
    bool repaired = false;

    /// Asks the kernel again where the tick's table cannot be trusted: it was read before the repairs.
    static ServerRoute trace(IPv4Address server, bool repaired, const RoutingTable& table,
                             const std::function<ServerPath(const RoutingTable*)>& pathIn);
};

/// A wrong path is only reported.
Finding serverRoute(const ServerRoute& route, const PlatformTexts& texts);
/// A wrong path, or a bypass route that was refused, means another VPN. Having no path at all does not.
Finding gatewayRoute(const ServerRoute& route, const std::vector<ReconcileReport::Failure>& refused,
                     const PlatformTexts& texts);

} // namespace nimbrel::RouteVerdicts
