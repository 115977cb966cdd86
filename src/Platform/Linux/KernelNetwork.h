#pragma once

#include <set>

#include "Net/IPv4Subnet.h"
#include "Platform/Linux/Netlink.h"

/// Readings of the kernel's links, IPv4 addresses and main routing table. They throw `std::system_error`.
namespace nimbrel::KernelNetwork {

struct Link {
    std::uint32_t index = 0;
    std::string name;
    /// Ethernet or Wi-Fi whatever its name, which a bridge, a bond or a veth is too; no TUN, TAP, PPP or loopback.
    bool isPhysical = false;
    bool isBridge = false;
    /// A member of a bridge or a bond.
    bool isPort = false;
    bool isUp = false;
    bool hasCarrier = false;
};

struct Address {
    std::uint32_t link = 0;
    IPv4Subnet subnet;
    /// What the address makes reachable: its subnet, or the peer of a point-to-point link.
    IPv4Network onLink;
};

struct Route {
    IPv4Network destination;
    bool isReject = false;
    std::uint32_t link = 0;
    std::optional<IPv4Address> gateway;
    /// "onlink": the gateway is taken for a neighbour although it lies in no subnet of the link.
    bool assumesGatewayOnLink = false;
    std::optional<IPv4Address> preferredSource;
    std::uint8_t protocol = 0;
    std::uint32_t metric = 0;
};

/// The best default route on a physical link.
struct Uplink {
    Link link;
    Route route;
};

std::vector<Link> links();
std::optional<Link> link(const std::string& name);
std::vector<Address> addresses();
/// Routes with one destination come in the order of their metrics.
std::vector<Route> routes();
/// As fast with a country's networks in the table as without.
std::vector<Route> defaultRoutes();
std::optional<Uplink> uplink();
/// The bridges without a default route: those of containers and virtual machines.
std::set<std::uint32_t> innerBridges();

/// The entry that forwards the address, in whatever table. Throws ENETUNREACH when there is none, and the route's own
/// error for one that rejects.
NetlinkMessage matchingEntry(IPv4Address address);
Route route(const NetlinkMessage& entry);
bool isInMainTable(const NetlinkMessage& entry);

} // namespace nimbrel::KernelNetwork
