/*
 * Answers questions about network interfaces by walking the list from getifaddrs and picking out
 * the entries that matter. The list holds one entry for each address and one for the link itself,
 * so an interface name can come up several times. If the list cannot be read, no entry is visited
 * and the callers return their empty result.
 */
#include "Platform/InterfaceAddresses.h"

#include <ifaddrs.h>
#include <linux/if_link.h>

#include <memory>

#include "Platform/Sockets.h"

namespace nimbrel::InterfaceAddresses {
namespace {

template <class Visit>
void forEachEntry(Visit visit) {
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) return;
    // Takes ownership before the first visit, so the list is freed even when a visitor throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(first, ::freeifaddrs);
    for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) visit(*entry);
}

template <class Visit>
void forEachEntry(const std::string& interface, Visit visit) {
    forEachEntry([&](const ifaddrs& entry) {
        if (entry.ifa_name == interface) visit(entry);
    });
}

std::optional<IPv4Address> ipv4Of(const sockaddr* address) {
    // An entry may have no address, and the same list carries IPv6 and link entries.
    if (!address || address->sa_family != AF_INET) return std::nullopt;
    return Sockets::addressOf(*reinterpret_cast<const sockaddr_in*>(address));
}

} // namespace

std::vector<std::pair<std::string, IPv4Address>> allIPv4() {
    std::vector<std::pair<std::string, IPv4Address>> addresses;
    forEachEntry([&](const ifaddrs& entry) {
        if (auto address = ipv4Of(entry.ifa_addr)) addresses.emplace_back(entry.ifa_name, *address);
    });
    return addresses;
}

std::optional<std::vector<IPv4Address>> ipv4(const std::string& interface) {
    std::optional<std::vector<IPv4Address>> addresses;
    forEachEntry(interface, [&](const ifaddrs& entry) {
        // The first entry of that name, of whatever kind, makes the list exist. An interface with
        // only a link entry thus gives an empty list, not nothing.
        if (!addresses) addresses.emplace();
        if (auto address = ipv4Of(entry.ifa_addr)) addresses->push_back(*address);
    });
    return addresses;
}

std::optional<IPv4Address> netmask(const std::string& interface, IPv4Address address) {
    std::optional<IPv4Address> mask;
    forEachEntry(interface, [&](const ifaddrs& entry) {
        if (!mask && ipv4Of(entry.ifa_addr) == address) mask = ipv4Of(entry.ifa_netmask);
    });
    return mask;
}

std::optional<InterfaceTraffic> traffic(const std::string& interface) {
    std::optional<InterfaceTraffic> counters;
    forEachEntry(interface, [&](const ifaddrs& entry) {
        // A tunnel has no hardware address, so the entry of its link has no address at all.
        const bool isLink = !entry.ifa_addr || entry.ifa_addr->sa_family == AF_PACKET;
        // Only the link's entry carries these statistics, so the data of other entries must not be
        // read as such.
        if (!isLink || !entry.ifa_data) return;
        const auto& statistics = *static_cast<const rtnl_link_stats*>(entry.ifa_data);
        counters = {statistics.rx_packets, statistics.tx_packets};
    });
    return counters;
}

} // namespace nimbrel::InterfaceAddresses
