/*
 * Looks up which interface the packets to a server leave through and words a problem when the
 * route is a reject or leads through another interface than the wanted one. Both public path
 * functions end in the same comparison; they differ in the interface they expect, the physical one
 * or the exit's.
 */
#include "Engine/Internal/GatewayPath.h"

#include "Engine/ExitSession.h"
#include "Engine/InternalSession.h"
#include "Engine/SessionTable.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

ServerPath pathThrough(const std::string& wanted, const EngineContext& engine, IPv4Address server,
                       const RoutingTable* table) {
    auto route = table ? table->lookup(server) : std::nullopt;
    if (!route) route = engine.environment.routes->lookup(server);
    if (!route) return {};
    if (route->isReject) return {.problem = tr("маршрут до шлюза %@ — reject", server)};
    // A route that names no interface passes without a problem, for there is nothing to compare.
    if (!route->interface || route->interface == wanted) return {route->interface};
    return {route->interface,
            tr("маршрут /32 до шлюза %@ через %@ всё равно уходит в %@", server, wanted, *route->interface)};
}

} // namespace

ServerPath serverPath(const EngineContext& engine, IPv4Address server, const PhysicalNetwork& network,
                      const RoutingTable* table) {
    return pathThrough(network.interface, engine, server, table);
}

ServerPath gatewayPath(const EngineContext& engine, const InternalSession& session, IPv4Address gateway,
                       const PhysicalNetwork& network, const RoutingTable* table) {
    if (!session.profile.viaExit) return serverPath(engine, gateway, network, table);
    // Without an exit the gateway is held by a reject route, as it should be.
    auto exit = exitInterfaceForGateways(engine, Handshake::notRequired);
    // The empty path reports no problem, so a caller that depends on the exit checks for it first,
    // as routeGateway does.
    return exit ? pathThrough(*exit, engine, gateway, table) : ServerPath{};
}

std::optional<std::string> exitInterfaceForGateways(const EngineContext& engine, Handshake handshake) {
    auto exit = engine.sessions.activeExit();
    if (!exit || !exit->routesActive) return std::nullopt;
    // With notRequired, an exit that is still connecting counts too.
    if (handshake == Handshake::required && exit->status != ConnectionStatus::connected) return std::nullopt;
    return exit->utun;
}

} // namespace nimbrel
