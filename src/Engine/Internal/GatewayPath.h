#pragma once

#include "Engine/EngineContext.h"
#include "Platform/PhysicalNetwork.h"
#include "Platform/RoutingTable.h"

namespace nimbrel {

struct InternalSession;

/// Where the packets to a server go. Without a route there is neither an interface nor a problem.
struct ServerPath {
    std::optional<std::string> interface;
    /// Why that is not the way they should go.
    std::optional<std::string> problem;
};

// Without a table, or when it has no route to the server, the system is asked now.

/// A server that is to be reached through the physical interface.
ServerPath serverPath(const EngineContext& engine, IPv4Address server, const PhysicalNetwork& network,
                      const RoutingTable* table = nullptr);
/// The same, but through the exit for a profile that asks for it.
ServerPath gatewayPath(const EngineContext& engine, const InternalSession& session, IPv4Address gateway,
                       const PhysicalNetwork& network, const RoutingTable* table = nullptr);

/// Whether the exit must have shaken hands with its server, or only have its routes up.
enum class Handshake { required, notRequired };

/// The exit's interface, while it can carry the routes to gateways.
std::optional<std::string> exitInterfaceForGateways(const EngineContext& engine, Handshake handshake);

} // namespace nimbrel
