/*
 * Holds one adapter's identity, state and IPv4 settings as a plain value that can be compared as a
 * whole.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Net/IPv4Subnet.h"

namespace nimbrel {

/// A network adapter as Windows describes it.
struct NetworkAdapterInfo {
    using Address = IPv4Subnet;

    // IANA interface types.
    static constexpr std::uint32_t ethernetType = 6;
    static constexpr std::uint32_t wifiType = 71;
    static constexpr std::uint32_t loopbackType = 24;
    static constexpr std::uint32_t tunnelType = 131;

    std::string name;
    std::string guid;
    std::string description;
    std::uint32_t index = 0;
    std::uint32_t type = 0;
    bool isUp = false;
    std::vector<Address> addresses;
    std::vector<IPv4Address> gateways;
    std::vector<IPv4Address> dnsServers;
    bool dhcpEnabled = false;

    bool isLoopback() const { return type == loopbackType; }

    // Compares the lists in order too, so the same addresses in another order make two adapters
    // unequal.
    bool operator==(const NetworkAdapterInfo&) const = default;
};

} // namespace nimbrel
