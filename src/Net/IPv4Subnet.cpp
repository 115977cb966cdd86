#include "Net/IPv4Subnet.h"

#include <bit>

namespace nimbrel {

std::optional<IPv4Subnet> IPv4Subnet::fromNetmask(IPv4Address address, IPv4Address netmask) {
    int prefixLength = std::popcount(netmask.value);
    if (netmask.value != IPv4Network::mask(prefixLength)) return std::nullopt;
    return IPv4Subnet{address, prefixLength};
}

} // namespace nimbrel
