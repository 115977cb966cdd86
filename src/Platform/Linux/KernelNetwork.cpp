/*
 * Reads links, IPv4 addresses and main-table routes by netlink dumps and turns the raw messages
 * into plain structures. No state is kept between calls: links, addresses and routes are asked for
 * anew, so two readings may differ if the network changes in between. uplink and innerBridges
 * combine the link list with the default routes, joining them by link index.
 */
#include "Platform/Linux/KernelNetwork.h"

#include <net/if.h>
#include <net/if_arp.h>

#include "Base/Collections.h"

namespace nimbrel::KernelNetwork {
namespace {

/// IFF_LOWER_UP, whose header clashes with <net/if.h>.
constexpr unsigned carrierFlag = 1U << 16;

Link linkIn(const NetlinkMessage& message) {
    const auto& header = message.family<ifinfomsg>();
    NetlinkAttributes attributes(message.attributes<ifinfomsg>());
    std::string kind = NetlinkAttributes(attributes.payload(IFLA_LINKINFO)).text(IFLA_INFO_KIND);
    // A TAP device reports the Ethernet type as well, so only its kind, "tun", tells it from a
    // network card.
    return {.index = static_cast<std::uint32_t>(header.ifi_index),
            .name = attributes.text(IFLA_IFNAME),
            .isPhysical = header.ifi_type == ARPHRD_ETHER && kind != "tun",
            .isBridge = kind == "bridge",
            .isPort = attributes.number(IFLA_MASTER).has_value(),
            .isUp = (header.ifi_flags & IFF_UP) != 0,
            .hasCarrier = (header.ifi_flags & carrierFlag) != 0};
}

Address addressIn(const NetlinkMessage& message) {
    const auto& header = message.family<ifaddrmsg>();
    NetlinkAttributes attributes(message.attributes<ifaddrmsg>());
    // On a point-to-point link IFA_ADDRESS is the peer and IFA_LOCAL the machine's own address; on
    // ordinary links both are the same. So subnet is built from the local address, and onLink from
    // the peer.
    IPv4Address peer = attributes.address(IFA_ADDRESS).value_or(IPv4Address());
    return {.link = header.ifa_index,
            .subnet = {attributes.address(IFA_LOCAL).value_or(peer), header.ifa_prefixlen},
            .onLink = IPv4Network::containing(peer, header.ifa_prefixlen)};
}

bool rejects(const rtmsg& header) {
    return header.rtm_type == RTN_UNREACHABLE || header.rtm_type == RTN_BLACKHOLE || header.rtm_type == RTN_PROHIBIT;
}

std::vector<Route> mainRoutes(const Netlink::Test& isBeyond) {
    std::vector<Route> found;
    for (const auto& entry : Netlink::dump({RTM_GETROUTE, 0, rtmsg{.rtm_family = AF_INET}}, isBeyond)) {
        const auto& header = entry.family<rtmsg>();
        // Local, broadcast and multicast entries are left out. Rejecting routes stay in, for they
        // decide about their destinations too.
        if (isInMainTable(entry) && (header.rtm_type == RTN_UNICAST || rejects(header))) found.push_back(route(entry));
    }
    return found;
}

} // namespace

std::vector<Link> links() {
    return mapped(Netlink::dump({RTM_GETLINK, 0, ifinfomsg{}}), linkIn);
}

std::optional<Link> link(const std::string& name) {
    auto all = links();
    // The pointer leads into the local list, so the link is copied before the list goes.
    const Link* found = findIf(all, [&](const Link& each) { return each.name == name; });
    return found ? std::optional(*found) : std::nullopt;
}

std::vector<Address> addresses() {
    return mapped(Netlink::dump({RTM_GETADDR, 0, ifaddrmsg{.ifa_family = AF_INET}}), addressIn);
}

std::vector<Route> routes() {
    return mainRoutes({});
}

std::vector<Route> defaultRoutes() {
    // A table is listed in the order of its addresses.
    auto first = mainRoutes([](const NetlinkMessage& entry) {
        // Entries of other tables must not count as beyond, or one of them, listed earlier, could
        // end the reading before the main table's default routes.
        return isInMainTable(entry) && !route(entry).destination.address().isUnspecified();
    });
    return filtered(std::move(first), [](const Route& each) { return each.destination.prefixLength() == 0; });
}

std::optional<Uplink> uplink() {
    auto all = links();
    // The candidates come by rising metric, so the first fit is the best: a tunnel's default route
    // at metric 50 is passed over for an Ethernet one at 100. A rejecting route that names no link
    // has link 0, which no link bears, and is passed over as well.
    for (const Route& candidate : defaultRoutes()) {
        const Link* carrier = findIf(all, [&](const Link& each) { return each.index == candidate.link; });
        if (carrier && carrier->isPhysical && carrier->hasCarrier) return Uplink{*carrier, candidate};
    }
    return std::nullopt;
}

std::set<std::uint32_t> innerBridges() {
    std::set<std::uint32_t> bridges;
    for (const Link& each : links()) {
        if (each.isBridge) bridges.insert(each.index);
    }
    // A bridge with a default route leads outwards. Erasing the index of a link that is no bridge
    // does nothing.
    for (const Route& each : defaultRoutes()) bridges.erase(each.link);
    return bridges;
}

NetlinkMessage matchingEntry(IPv4Address address) {
    // RTM_F_FIB_MATCH asks for the table's own entry, with its real prefix, instead of a route
    // resolved for this one address. RTM_F_LOOKUP_TABLE makes the kernel name the table where it
    // was found.
    rtmsg header{.rtm_family = AF_INET, .rtm_dst_len = 32, .rtm_flags = RTM_F_FIB_MATCH | RTM_F_LOOKUP_TABLE};
    NetlinkMessage question(RTM_GETROUTE, 0, header);
    question.put(RTA_DST, address);
    return Netlink().ask(question);
}

Route route(const NetlinkMessage& entry) {
    const auto& header = entry.family<rtmsg>();
    NetlinkAttributes attributes(entry.attributes<rtmsg>());
    // The kernel leaves out attributes that do not apply: a default route has no RTA_DST and
    // becomes the unspecified address with length 0, and a missing metric means 0.
    Route parsed{
        .destination = IPv4Network::containing(attributes.address(RTA_DST).value_or(IPv4Address()), header.rtm_dst_len),
        .isReject = rejects(header),
        .link = attributes.number(RTA_OIF).value_or(0),
        .gateway = attributes.address(RTA_GATEWAY),
        .assumesGatewayOnLink = (header.rtm_flags & RTNH_F_ONLINK) != 0,
        .preferredSource = attributes.address(RTA_PREFSRC),
        .protocol = header.rtm_protocol,
        .metric = attributes.number(RTA_PRIORITY).value_or(0)};
    // Of several next hops, the first stands for the route.
    if (ByteView hops = attributes.payload(RTA_MULTIPATH); hops.size() >= sizeof(rtnexthop)) {
        // rtnh_len covers the hop's header and its attributes, so the slice ends before the next
        // hop: with a length of 16 and a header of 8, bytes 8 to 15 are read for the gateway.
        const auto& hop = *reinterpret_cast<const rtnexthop*>(hops.data());
        parsed.link = static_cast<std::uint32_t>(hop.rtnh_ifindex);
        parsed.gateway = NetlinkAttributes(hops.first(hop.rtnh_len).subspan(sizeof hop)).address(RTA_GATEWAY);
    }
    return parsed;
}

bool isInMainTable(const NetlinkMessage& entry) {
    // rtm_table has only 8 bits. For a table numbered above 255 the kernel puts RT_TABLE_COMPAT
    // there, so it is not mistaken for the main one.
    const auto& header = entry.family<rtmsg>();
    // A cloned entry is what the kernel has learnt about a path, such as its MTU.
    return header.rtm_table == RT_TABLE_MAIN && (header.rtm_flags & RTM_F_CLONED) == 0;
}

} // namespace nimbrel::KernelNetwork
