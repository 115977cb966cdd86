#include "Platform/Linux/PacketFilterListener.h"

#include <arpa/inet.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "Platform/Linux/FencePacketFilter.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/NetlinkNotices.h"

namespace nimbrel {
namespace {

/// Every transaction ends with the notice of a new generation, which names the process that made it.
bool isAnothersGeneration(const nlmsghdr& message) {
    if (message.nlmsg_type != ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWGEN)) return false;
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(nfgenmsg))) return true;
    auto start = reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_SPACE(sizeof(nfgenmsg));
    NetlinkAttributes attributes(ByteView(start, message.nlmsg_len - NLMSG_SPACE(sizeof(nfgenmsg))));
    ByteView process = attributes.payload(NFTA_GEN_PROC_PID);
    // A kernel that names nobody leaves the check to the watchdog's tick, for our own loads would never end.
    if (process.size() != sizeof(std::uint32_t)) return false;
    std::uint32_t id = 0;
    std::memcpy(&id, process.data(), sizeof id);
    return !FencePacketFilter::isOwnLoad(static_cast<pid_t>(ntohl(id)));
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
        NetlinkNotices::forEachMessage(std::span(buffer).first(static_cast<std::size_t>(size)),
                                       [&](const nlmsghdr& message) { drained.byAnother |= isAnothersGeneration(message); });
    }
}

} // namespace nimbrel
