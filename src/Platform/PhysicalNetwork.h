#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Net/IPv4Subnet.h"

namespace nimbrel {

/// The machine's primary Ethernet or Wi-Fi attachment.
struct PhysicalNetwork {
    std::string serviceID;
    std::string serviceName;
    std::string interface;
    IPv4Address address;
    IPv4Subnet subnet;
    std::optional<IPv4Address> router;
    /// Those set by hand, or else those of the network.
    std::vector<IPv4Address> dnsServers;
    std::vector<IPv4Address> dhcpDNSServers;

    bool isOnLink(IPv4Address other) const { return subnet.contains(other); }
    /// Whether routes made for one hold for the other: names and DNS servers do not count.
    bool sameAttachment(const std::optional<PhysicalNetwork>& other) const;
    /// One line for the logs.
    std::string summary() const;

    bool operator==(const PhysicalNetwork&) const = default;
};
BOOST_DESCRIBE_STRUCT(PhysicalNetwork, (),
                      (serviceID, serviceName, interface, address, subnet, router, dnsServers, dhcpDNSServers))

} // namespace nimbrel
