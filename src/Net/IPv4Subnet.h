#pragma once

#include "Net/IPv4Network.h"

namespace nimbrel {

/// An interface's own address with the prefix length of its network; the host bits are kept.
struct IPv4Subnet {
    IPv4Address address;
    int prefixLength = 32;

    /// Nothing unless the netmask is contiguous.
    static std::optional<IPv4Subnet> fromNetmask(IPv4Address address, IPv4Address netmask);

    /// A prefix length outside 0...32 counts as the nearest one inside.
    IPv4Network network() const { return IPv4Network::containing(address, prefixLength); }
    bool contains(IPv4Address other) const { return network().contains(other); }

    bool operator==(const IPv4Subnet&) const = default;
};
BOOST_DESCRIBE_STRUCT(IPv4Subnet, (), (address, prefixLength))

} // namespace nimbrel
