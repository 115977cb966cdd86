#pragma once

#include <set>
#include <tl/expected.hpp>

#include "Engine/EngineContext.h"
#include "Engine/Refresh.h"
#include "Platform/PhysicalNetwork.h"
#include "Platform/RoutingTable.h"

namespace nimbrel {

struct InternalSession;
class NetworkProbing;

/// A server's name to be looked up outside every tunnel, with what the engine knows for it, so that the lookup may
/// run on any thread.
struct PhysicalLookup {
    std::string name;
    std::vector<IPv4Address> servers;
    std::string interface;
    /// Known without a lookup: the address that the name is, or why there is none.
    std::optional<tl::expected<IPv4Address, std::string>> decided;

    /// Blocks for up to 6 s.
    [[nodiscard]] tl::expected<IPv4Address, std::string> resolve(NetworkProbing& network) const;
};

/// What the engine knows of the network around it, and the lookups that rest on that.
class NetworkView {
public:
    explicit NetworkView(EngineContext& context) : engine(context) {}

    /// As last read by the start or the monitor.
    std::optional<PhysicalNetwork> physical;
    /// The routes of another VPN that take all traffic, as last seen.
    std::vector<KernelRoute> foreignFullTunnel;

    /// Whether the machine has left `physical` and the monitor is yet to notice. Reads the system.
    bool hasMoved() const;
    /// Renews `foreignFullTunnel` and gives the table that it read. When that fails, the last sighting stays.
    std::optional<RoutingTable> lookForForeignFullTunnel();
    /// `foreignFullTunnel`, each route as "destination → interface".
    std::vector<std::string> foreignFullTunnelTexts() const;
    /// The tunnels' interfaces, and those that our routes still lead into.
    std::set<std::string> ourInterfaces() const;

    /// Nothing unless the interface is known and exists.
    std::optional<std::vector<IPv4Address>> addressesOf(const std::optional<std::string>& interface) const;
    /// Whether the interface is known, exists and has an IPv4 address.
    bool hasAddress(const std::optional<std::string>& interface) const;
    /// The physical network's own servers, also while its settings point at the exit's.
    std::vector<IPv4Address> physicalDNS() const;
    /// The address of a server, looked up outside every tunnel, or why there is none. Blocks for up to 6 s.
    [[nodiscard]] tl::expected<IPv4Address, std::string> resolveViaPhysical(const std::string& host) const;
    /// The same, to be looked up elsewhere.
    PhysicalLookup physicalLookup(const std::string& host) const;
    /// Looks up the profile's domains that are due, or all of them. Blocks for about 2 s.
    void refreshInternalDomains(InternalSession& session, Refresh refresh) const;

private:
    EngineContext& engine;
};

} // namespace nimbrel
