/*
 * Answers the engine's questions about the machine's network from what the kernel reports at the
 * moment of the call. The uplink's route leads to its source address, and the link's name to its
 * DNS servers. Where a query throws `std::system_error`, the methods that catch it return nothing,
 * false or an empty list.
 */
#include "Platform/Linux/LinuxNetworkProbe.h"

#include "Base/Collections.h"
#include "Parsing/BSDRouteText.h"
#include "Platform/Linux/Echo.h"
#include "Platform/Linux/KernelNetwork.h"

namespace nimbrel {
namespace {

constexpr Seconds pingTimeout = 2;

/// The address from which the route's traffic leaves.
std::optional<IPv4Subnet> sourceOf(const KernelNetwork::Route& route) {
    // Link-local and loopback addresses never count as a source, even on the right link. Of the
    // rest, the route's preferred source wins, then an address whose on-link network contains the
    // gateway, then the first in the kernel's list.
    auto usable = filtered(KernelNetwork::addresses(), [&](const KernelNetwork::Address& each) {
        return each.link == route.link && !each.subnet.address.isLinkLocal() && !each.subnet.address.isLoopback();
    });
    if (usable.empty()) return std::nullopt;
    const auto* best = findIf(usable, [&](const auto& each) { return each.subnet.address == route.preferredSource; });
    if (!best && route.gateway)
        best = findIf(usable, [&](const auto& each) { return each.onLink.contains(*route.gateway); });
    return (best ? *best : usable.front()).subnet;
}

/// resolved writes a server as "address:port%link#name", all but the address optional.
std::vector<IPv4Address> remoteServers(const std::vector<std::string>& servers) {
    // The text is cut at the first mark; a bare address has none, so `substr` keeps it whole.
    // Entries that do not parse as IPv4 are dropped.
    auto addresses = compactMapped(servers, [](std::string_view server) {
        return IPv4Address::parse(server.substr(0, server.find_first_of(":%#")));
    });
    // A loopback server is a local stub or relay, not one that the network offers.
    return filtered(uniqued(addresses), [](IPv4Address each) { return !each.isLoopback() && !each.isUnspecified(); });
}

} // namespace

std::optional<PhysicalNetwork> LinuxNetworkProbe::physicalNetwork() try {
    auto uplink = KernelNetwork::uplink();
    // `subnet` has a value only if `uplink` has one, so the single check below covers both.
    auto subnet = uplink ? sourceOf(uplink->route) : std::nullopt;
    if (!subnet) return std::nullopt;
    const std::string& name = uplink->link.name;
    std::vector<IPv4Address> dns = uplinkDNS(name);
    return PhysicalNetwork{name, name, name, subnet->address, *subnet, uplink->route.gateway, dns, dns};
} catch (const std::system_error&) {
    return std::nullopt;
}

std::vector<IPv4Address> LinuxNetworkProbe::uplinkDNS(const std::string& interface) const {
    // The fallback is chosen after filtering: when resolved lists only loopback servers,
    // resolv.conf is still consulted.
    std::vector<IPv4Address> servers = remoteServers(resolved->serversOfOthers(interface));
    return servers.empty() ? remoteServers(resolvConf->serversOfOthers()) : servers;
}

std::optional<std::vector<IPv4Address>> LinuxNetworkProbe::interfaceAddresses(const std::string& interface) try {
    auto link = KernelNetwork::link(interface);
    // A link that is down gives an empty list, which differs from the nothing returned on failure.
    // A link that is not found goes on to the general lookup.
    if (link && !link->isUp) return std::vector<IPv4Address>();
    return SocketNetworkProbe::interfaceAddresses(interface);
} catch (const std::system_error&) {
    return std::nullopt;
}

std::optional<double> LinuxNetworkProbe::ping(IPv4Address address, const std::optional<std::string>& interface) {
    // The round trip is in seconds and the result in milliseconds: 0.02 becomes 20.
    auto roundTrip = echo(address, pingSize, interface, pingTimeout);
    return roundTrip ? std::optional(*roundTrip * 1000) : std::nullopt;
}

bool LinuxNetworkProbe::pingFits(IPv4Address address, int size, const std::string& interface, Seconds timeout) {
    return echo(address, size, interface, timeout).has_value();
}

bool LinuxNetworkProbe::isPhysicalInterface(const std::string& interface) try {
    auto link = KernelNetwork::link(interface);
    return link && link->isPhysical;
} catch (const std::system_error&) {
    return false;
}

std::vector<KernelRoute> LinuxNetworkProbe::foreignFullTunnel(const RoutingTable& table,
                                                              const std::set<std::string>& ourInterfaces) try {
    auto links = KernelNetwork::links();
    // A conflict stops a session for good, so an interface that was unplugged since the table was read makes none.
    auto isTunnel = [&](const std::string& name) {
        // "lo" is not physical either, so it is excluded by name.
        return name != "lo" && findIf(links, [&](const auto& link) { return link.name == name && !link.isPhysical; });
    };
    auto foreign = BSDRouteText::foreignFullTunnel(table.entries(), ourInterfaces, isTunnel);

    // Of several default routes only the first carries traffic; the others stand by, as a modem's does behind Wi-Fi.
    const IPv4Network everything;
    // If Wi-Fi's default route comes first and a foreign tunnel's second, the tunnel's is erased
    // and makes no conflict. Narrower routes are kept whatever their place. `front()` is reached
    // only for a route that is itself a default.
    std::erase_if(foreign, [&](const KernelRoute& route) {
        return route.destination == everything && route != table.entries(everything).front();
    });
    return foreign;
} catch (const std::system_error&) {
    return {};
}

} // namespace nimbrel
