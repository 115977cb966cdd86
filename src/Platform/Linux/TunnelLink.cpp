/*
 * Changes an existing network link, found by name, through rtnetlink: gives it an IPv4 address,
 * brings it up with an MTU, or deletes it. Each operation resolves the name to an index afresh and
 * sends one message, so nothing is kept between calls. Failures throw `std::system_error` carrying
 * the link's name.
 */
#include "Platform/Linux/TunnelLink.h"

#include <linux/if_addr.h>
#include <net/if.h>

#include <system_error>

#include "Platform/Linux/Netlink.h"

namespace nimbrel::TunnelLink {
namespace {

std::uint32_t indexOf(const std::string& link) {
    std::uint32_t index = ::if_nametoindex(link.c_str());
    if (index == 0) throw std::system_error(errno, std::generic_category(), link);
    return index;
}

void make(const NetlinkMessage& change, const std::string& link) {
    if (int error = Netlink().change({&change, 1}).front()) {
        throw std::system_error(error, std::generic_category(), link);
    }
}

} // namespace

void assignAddress(const std::string& link, IPv4Address address) {
    // Create with replace lets the same address be assigned again without EEXIST; a prefix of 32
    // brings no subnet route along.
    NetlinkMessage change(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE,
                          ifaddrmsg{.ifa_family = AF_INET, .ifa_prefixlen = 32, .ifa_index = indexOf(link)});
    change.put(IFA_LOCAL, address);
    change.put(IFA_ADDRESS, address);
    make(change, link);
}

void raise(const std::string& link, int mtu) {
    // `ifi_change` limits the change to IFF_UP, so the link's other flags stay.
    NetlinkMessage change(RTM_NEWLINK, 0,
                          ifinfomsg{.ifi_family = AF_UNSPEC,
                                    .ifi_index = static_cast<int>(indexOf(link)),
                                    .ifi_flags = IFF_UP,
                                    .ifi_change = IFF_UP});
    change.put(IFLA_MTU, static_cast<std::uint32_t>(mtu));
    make(change, link);
}

bool remove(const std::string& link) {
    std::uint32_t index = ::if_nametoindex(link.c_str());
    if (index == 0) return false;
    NetlinkMessage change(RTM_DELLINK, 0, ifinfomsg{.ifi_family = AF_UNSPEC, .ifi_index = static_cast<int>(index)});
    if (int error = Netlink().change({&change, 1}).front()) {
        // The link can vanish between the lookup and the request; that too counts as already gone.
        if (error == ENODEV) return false;
        throw std::system_error(error, std::generic_category(), link);
    }
    return true;
}

} // namespace nimbrel::TunnelLink
