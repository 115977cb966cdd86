#pragma once

#include <linux/filter.h>
#include <linux/rtnetlink.h>

#include <functional>
#include <span>

#include "Net/IPv4Network.h"

/// What the listeners of the network watcher share in reading the kernel's notices.
namespace nimbrel::NetlinkNotices {

/// A filter in the kernel spares the watcher the notices that it would drop, and the socket an overrun. Where the
/// kernel refuses one, the same test is made on every notice. Gives whether it was attached.
bool attachFilter(int descriptor, std::span<sock_filter> program);

/// The route of a route notice, or nothing.
const rtmsg* routeOf(const nlmsghdr& message);
IPv4Network destinationOf(const nlmsghdr& message, const rtmsg& route);

/// Each message of one datagram.
void forEachMessage(std::span<const char> received, const std::function<void(const nlmsghdr&)>& keep);

} // namespace nimbrel::NetlinkNotices
