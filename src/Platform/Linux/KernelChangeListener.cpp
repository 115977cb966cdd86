/*
 * Turns the kernel's netlink notices into one answer: whether the network has changed. The
 * constructor puts a socket filter on the listening socket, so that unwanted route notices are
 * dropped before they fill its buffer. drain then empties the socket, and inspects the messages
 * itself only where the filter could not be attached.
 */
#include "Platform/Linux/KernelChangeListener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>

#include "Platform/Linux/NetlinkNotices.h"
#include "Platform/Linux/NetlinkRouteManager.h"

namespace nimbrel {
namespace {

/// The kernel's filter, once more.
bool isNews(const nlmsghdr& message) {
    const rtmsg* route = NetlinkNotices::routeOf(message);
    if (message.nlmsg_type == RTM_NEWROUTE || message.nlmsg_type == RTM_DELROUTE) {
        return route && route->rtm_dst_len == 0 && route->rtm_protocol != NetlinkRouteManager::protocol;
    }
    return true;
}

} // namespace

KernelChangeListener::KernelChangeListener() {
    // Tens of thousands of our own routes would overrun the socket, and an overrun has to be taken for a change.
    constexpr std::uint32_t route = NLMSG_HDRLEN;
    // A BPF load takes the bytes as big-endian while netlink writes them in host order, hence
    // htons: on a little-endian machine type 24 is loaded as 0x1800. Jump counts are relative to
    // the next instruction, so adding or removing one means counting them again.
    auto program = std::to_array<sock_filter>({
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 0, 4), // no route: keep
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, route + offsetof(rtmsg, rtm_dst_len)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3), // no default route: drop
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, route + offsetof(rtmsg, rtm_protocol)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NetlinkRouteManager::protocol, 1, 0), // ours: drop
        BPF_STMT(BPF_RET | BPF_K, UINT32_MAX),
        BPF_STMT(BPF_RET | BPF_K, 0),
    });
    filtered = NetlinkNotices::attachFilter(descriptor(), program);
}

bool KernelChangeListener::drain() const {
    bool changed = false;
    alignas(nlmsghdr) std::array<char, 16384> buffer;
    while (true) {
        // With the filter on, whatever arrives is news, so a length of zero discards the message
        // uncopied. The loop ends when recv fails, normally because the queue is empty.
        ssize_t size = ::recv(descriptor(), buffer.data(), filtered ? 0 : buffer.size(), MSG_DONTWAIT);
        if (size < 0) return changed || errno == ENOBUFS;
        changed |= filtered;
        NetlinkNotices::forEachMessage(std::span(buffer).first(static_cast<std::size_t>(size)),
                                       [&](const nlmsghdr& message) { changed |= isNews(message); });
    }
}

} // namespace nimbrel
