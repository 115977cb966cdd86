/*
 * Helpers for reading kernel notices straight from a receive buffer: `forEachMessage` walks it,
 * `routeOf` picks out route messages and `destinationOf` reads their target. Nothing is copied, so
 * messages and the pointers from `routeOf` last only as long as the buffer.
 */
#include "Platform/Linux/NetlinkNotices.h"

#include <libmnl/libmnl.h>
#include <sys/socket.h>

#include "Platform/Linux/Netlink.h"

namespace nimbrel::NetlinkNotices {

// False when the kernel refuses the filter; the socket then goes on delivering everything.
bool attachFilter(int descriptor, std::span<sock_filter> program) {
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::setsockopt(descriptor, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

const rtmsg* routeOf(const nlmsghdr& message) {
    bool isRoute = message.nlmsg_type == RTM_NEWROUTE || message.nlmsg_type == RTM_DELROUTE;
    if (!isRoute || message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return nullptr;
    return static_cast<const rtmsg*>(mnl_nlmsg_get_payload(&message));
}

IPv4Network destinationOf(const nlmsghdr& message, const rtmsg& route) {
    auto start = reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_SPACE(sizeof(rtmsg));
    // Relies on `routeOf` having checked the length, or the subtraction could wrap around.
    NetlinkAttributes attributes(ByteView(start, message.nlmsg_len - NLMSG_SPACE(sizeof(rtmsg))));
    // A default route has no `RTA_DST`; its prefix length is 0.
    return IPv4Network::containing(attributes.address(RTA_DST).value_or(IPv4Address()), route.rtm_dst_len);
}

void forEachMessage(std::span<const char> received, const std::function<void(const nlmsghdr&)>& keep) {
    auto remaining = static_cast<int>(received.size());
    for (const auto* message = reinterpret_cast<const nlmsghdr*>(received.data()); mnl_nlmsg_ok(message, remaining);
         message = mnl_nlmsg_next(message, &remaining)) {
        keep(*message);
    }
}

} // namespace nimbrel::NetlinkNotices
