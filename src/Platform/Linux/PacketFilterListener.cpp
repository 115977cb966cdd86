#include "Platform/Linux/PacketFilterListener.h"

#include <linux/netfilter/nfnetlink.h>
#include <sys/socket.h>

#include <array>

#include "Platform/Linux/FencePacketFilter.h"
#include "Platform/Linux/NetlinkNotices.h"

namespace nimbrel {
namespace {

/// Every transaction ends with the notice of a new generation of the rules.
bool isAnothersGeneration(const nlmsghdr& message) {
    auto generation = FencePacketFilter::generationOf(message);
    return generation && !FencePacketFilter::isOwnGeneration(*generation);
}

} // namespace

PacketFilterListener::PacketFilterListener()
    : socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER)) {
    sockaddr_nl address{.nl_family = AF_NETLINK};
    int group = NFNLGRP_NFTABLES;
    bool subscribed = socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::setsockopt(socket.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    if (!subscribed) socket.reset();
}

PacketFilterListener::Drained PacketFilterListener::drain() const {
    Drained drained;
    if (!socket) return drained;
    alignas(nlmsghdr) std::array<char, 16384> buffer;
    while (true) {
        ssize_t size = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (size < 0) {
            if (errno == ENOBUFS) drained = {.changed = true, .byAnother = true};
            return drained;
        }
        drained.changed = true;
        NetlinkNotices::forEachMessage(
            std::span(buffer).first(static_cast<std::size_t>(size)),
            [&](const nlmsghdr& message) { drained.byAnother |= isAnothersGeneration(message); });
    }
}

} // namespace nimbrel
