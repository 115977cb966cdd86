#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Net/IPv4Address.h"

namespace nimbrel {

/// Packets since the interface came up. The system's counters wrap at 32 bits.
struct InterfaceTraffic {
    std::uint64_t inputPackets = 0;
    std::uint64_t outputPackets = 0;

    bool operator==(const InterfaceTraffic&) const = default;
};

/// Reads the system's list of interfaces afresh on every call.
namespace InterfaceAddresses {

/// Every address of the machine, with the name of its interface.
std::vector<std::pair<std::string, IPv4Address>> allIPv4();
/// In the system's order; nothing when there is no such interface.
std::optional<std::vector<IPv4Address>> ipv4(const std::string& interface);
std::optional<IPv4Address> netmask(const std::string& interface, IPv4Address address);
std::optional<InterfaceTraffic> traffic(const std::string& interface);

} // namespace InterfaceAddresses
} // namespace nimbrel
