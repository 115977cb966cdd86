#pragma once

#include <cstdint>
#include <set>

#include "Base/Date.h"
#include "DNS/DNSLookup.h"
#include "Platform/InterfaceAddresses.h"
#include "Platform/PhysicalNetwork.h"
#include "Platform/RoutingTable.h"

namespace nimbrel {

/// Answers questions about the machine's networks. The calls block, and come from several threads at once.
/// Where an interface is named, the traffic leaves through it.
class NetworkProbing {
public:
    virtual ~NetworkProbing() = default;

    virtual std::optional<PhysicalNetwork> physicalNetwork() = 0;
    /// Nothing when there is no such interface.
    virtual std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& interface) = 0;
    virtual std::optional<InterfaceTraffic> interfaceTraffic(const std::string& interface) = 0;
    virtual DNSLookup lookupA(const std::string& name, IPv4Address server, const std::optional<std::string>& interface,
                              Seconds timeout) = 0;
    /// The round-trip time of one echo, in milliseconds.
    virtual std::optional<double> ping(IPv4Address address, const std::optional<std::string>& interface) = 0;
    /// Whether an echo whose whole IPv4 packet has this size is answered when it may not be fragmented.
    virtual bool pingFits(IPv4Address address, int size, const std::string& interface, Seconds timeout) = 0;
    virtual bool tcpConnect(IPv4Address address, std::uint16_t port, const std::optional<std::string>& interface,
                            Seconds timeout) = 0;
    /// The address that the outside world sees.
    virtual std::optional<IPv4Address> externalIPv4(const std::string& interface,
                                                    const std::vector<IPv4Address>& dnsServers) = 0;
    virtual bool isPhysicalInterface(const std::string& interface) = 0;
    /// The routes by which another VPN claims all traffic.
    virtual std::vector<KernelRoute> foreignFullTunnel(const RoutingTable& table,
                                                       const std::set<std::string>& ourInterfaces) = 0;
};

} // namespace nimbrel
