/*
 * Watches the kernel's routing notices for changes by others that cost us routes, rules or tunnel
 * links. The constructor attaches a socket filter that drops unrelated notices in the kernel and
 * enlarges the receive buffer. `drain` then empties the socket without blocking and passes every
 * message to `note`, which sorts it into `Drained`. The filter and `note` test the same
 * conditions, so a change to one needs the same change in the other; only `note` can tell our own
 * ports apart.
 */
#include "Platform/Linux/LostRouteListener.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_arp.h>
#include <sys/socket.h>

#include <array>

#include "Platform/Linux/Fence.h"
#include "Platform/Linux/NetlinkNotices.h"
#include "Platform/Linux/NetlinkRouteManager.h"

namespace nimbrel {
namespace {

using NetlinkNotices::destinationOf;
using NetlinkNotices::routeOf;

// A rule without a protocol attribute counts as foreign. The length check comes first because the
// subtraction below would wrap around for a shorter message.
bool isOurRule(const nlmsghdr& message) {
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) return false;
    auto start = reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_SPACE(sizeof(fib_rule_hdr));
    NetlinkAttributes attributes(ByteView(start, message.nlmsg_len - NLMSG_SPACE(sizeof(fib_rule_hdr))));
    ByteView protocol = attributes.payload(FRA_PROTOCOL);
    return !protocol.empty() && protocol.front() == NetlinkRouteManager::protocol;
}

/// The kernel's filter, once more, for a kernel that refused it.
void note(const nlmsghdr& message, LostRouteListener::Drained& drained) {
    if (message.nlmsg_type == RTM_NEWLINK) {
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
        const auto& link = *static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(&message));
        // `ifi_change` has to hold `IFF_UP` as well: a link that was down already and changes
        // something else is no loss.
        bool wentDown =
            (link.ifi_flags & IFF_UP) == 0 && (link.ifi_change & IFF_UP) != 0 && link.ifi_change != UINT32_MAX;
        if (wentDown && (link.ifi_type == ARPHRD_PPP || link.ifi_type == ARPHRD_NONE))
            drained.downLinks.push_back(static_cast<std::uint32_t>(link.ifi_index));
        return;
    }
    if (message.nlmsg_type == RTM_DELRULE) {
        // Flags are gathered with `|=`, so a later harmless notice can't clear a loss found
        // earlier in the same drain.
        drained.fenceLost |= isOurRule(message) && !Netlink::isOwnPort(message.nlmsg_pid);
        return;
    }
    const rtmsg* route = routeOf(message);
    if (!route || route->rtm_family != AF_INET || Netlink::isOwnPort(message.nlmsg_pid)) return;
    bool ours = route->rtm_protocol == NetlinkRouteManager::protocol;
    if (message.nlmsg_type == RTM_DELROUTE && ours) {
        IPv4Network destination = destinationOf(message, *route);
        drained.routes.noteDeleted(destination);
        // Deleting our route from the main table is noted as a lost route alone, unless it is a
        // hold route; in any other table it costs the fence too.
        drained.fenceLost |= route->rtm_table != RT_TABLE_MAIN || Fence::isHoldRoute(destination);
    } else if (message.nlmsg_type == RTM_NEWROUTE && !ours && (message.nlmsg_flags & NLM_F_REPLACE) != 0) {
        // Only the new route is looked at, so the destination is noted without knowing here
        // whether the route it displaced was ours.
        drained.routes.noteReplaced(destinationOf(message, *route));
    }
}

} // namespace

LostRouteListener::LostRouteListener() {
    constexpr std::uint32_t payload = NLMSG_HDRLEN;
    constexpr std::uint32_t keep = 19;
    // A BPF jump counts from the instruction after it: from 1 to `keep` at 19 the offset is 17, as
    // 1 + 1 + 17 = 19. Inserting an instruction shifts `keep`, the numbers passed to `to` and the
    // literal offsets that cross it.
    auto to = [](std::uint32_t target, std::uint32_t from) { return static_cast<std::uint8_t>(target - from - 1); };
    constexpr std::uint32_t drop = keep + 1;
    // BPF loads read bytes as big-endian, while netlink headers are in the host's order, hence
    // `htons` and `htonl` on the constants. `RTM_DELROUTE`, 25, lies in memory as 19 00 on a
    // little-endian machine and is loaded as 0x1900, which is `htons(25)`. Single bytes need no
    // swap.
    auto program = std::to_array<sock_filter>({
        /* 0 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
        // A rule's protocol is an attribute, which is looked at here.
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELRULE), to(keep, 1), 0),
        /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 0, 2),
        /* 3 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, payload + offsetof(rtmsg, rtm_protocol)),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NetlinkRouteManager::protocol, to(keep, 4), to(drop, 4)),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 0, 4),
        /* 6 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_flags)),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, htons(NLM_F_REPLACE), 0, to(drop, 7)),
        /* 8 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, payload + offsetof(rtmsg, rtm_protocol)),
        /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NetlinkRouteManager::protocol, to(drop, 9), to(keep, 9)),
        // A link that was up and is down now, of the kinds that tunnels are: PPP, and TUN with no hardware.
        /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWLINK), 0, to(drop, 10)),
        /* 11 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, payload + offsetof(ifinfomsg, ifi_flags)),
        /* 12 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, htonl(IFF_UP), to(drop, 12), 0),
        /* 13 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, payload + offsetof(ifinfomsg, ifi_change)),
        /* 14 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, htonl(IFF_UP), 0, to(drop, 14)),
        // A link that has just been made reports every flag as changed.
        /* 15 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, UINT32_MAX, to(drop, 15), 0),
        /* 16 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, payload + offsetof(ifinfomsg, ifi_type)),
        /* 17 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(ARPHRD_PPP), to(keep, 17), 0),
        /* 18 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(ARPHRD_NONE), to(keep, 18), to(drop, 18)),
        /* keep */ BPF_STMT(BPF_RET | BPF_K, UINT32_MAX),
        /* drop */ BPF_STMT(BPF_RET | BPF_K, 0),
    });
    // Catches an instruction added or removed without moving `keep`; it can't catch a wrong offset
    // between them.
    static_assert(std::tuple_size_v<decltype(program)> == drop + 1);
    NetlinkNotices::attachFilter(descriptor(), program);
    // A clean-up or a large direct list deletes thousands of our routes at once, each a notice here. An overrun
    // counts as a possible loss, so there must be room for them while this thread is slow to read.
    int room = 16 << 20;
    // The forced variant may exceed the system's limit but needs `CAP_NET_ADMIN`; without it, the
    // plain option gives as much of the 16 MiB as the limit allows.
    if (::setsockopt(descriptor(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        ::setsockopt(descriptor(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
}

LostRouteListener::Drained LostRouteListener::drain() const {
    Drained drained;
    alignas(nlmsghdr) std::array<char, 16384> buffer;
    while (true) {
        ssize_t size = ::recv(descriptor(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (size < 0) {
            // `ENOBUFS` means that the kernel had to discard notices, so the lists may be
            // incomplete. Any other error, such as `EAGAIN` on an empty socket, just ends the
            // drain.
            drained.routes.overrun |= errno == ENOBUFS;
            return drained;
        }
        NetlinkNotices::forEachMessage(std::span(buffer).first(static_cast<std::size_t>(size)),
                                       [&](const nlmsghdr& message) { note(message, drained); });
    }
}

} // namespace nimbrel
