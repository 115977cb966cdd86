#include "Platform/Linux/NftablesNetlink.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "Base/FileDescriptor.h"

namespace nimbrel::NftablesNetlink {
namespace {

nlmsghdr* putMessage(std::vector<char>& buffer, std::size_t& used, std::uint16_t type, std::uint16_t flags,
                     std::uint8_t family, std::uint16_t resource, std::uint32_t sequence) {
    auto* message = mnl_nlmsg_put_header(buffer.data() + used);
    message->nlmsg_type = type;
    message->nlmsg_flags = NLM_F_REQUEST | flags;
    message->nlmsg_seq = sequence;
    auto* header = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(nfgenmsg)));
    *header = {.nfgen_family = family, .version = NFNETLINK_V0, .res_id = htons(resource)};
    return message;
}

/// The kernel's answer to the message of `sequence`: 0, or its errno value.
int awaitAnswer(int socket, std::uint32_t sequence) {
    alignas(nlmsghdr) std::array<char, 8192> reply;
    while (true) {
        ssize_t size = ::recv(socket, reply.data(), reply.size(), 0);
        if (size < 0) return errno;
        auto remaining = static_cast<int>(size);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(reply.data()); mnl_nlmsg_ok(message, remaining);
             message = mnl_nlmsg_next(message, &remaining)) {
            if (message->nlmsg_type != NLMSG_ERROR) continue;
            const auto& error = *static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(message));
            if (error.error != 0 || message->nlmsg_seq == sequence) return -error.error;
        }
    }
}

} // namespace

int changeSetElements(const char* table, const char* set, std::span<const IPv4Network> gone,
                      std::span<const IPv4Network> come) {
    auto hostsOf = [](std::span<const IPv4Network> networks) {
        return static_cast<std::size_t>(std::ranges::count_if(networks, &IPv4Network::isHost));
    };
    std::size_t count = hostsOf(gone) + hostsOf(come);
    if (count == 0) return 0;
    if (count > mostAtOnce) return E2BIG;

    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE + count * 32);
    std::size_t used = 0;
    std::uint32_t sequence = 0;
    auto close = [&](nlmsghdr* message) { used += NLMSG_ALIGN(message->nlmsg_len); };
    close(putMessage(buffer, used, NFNL_MSG_BATCH_BEGIN, 0, AF_UNSPEC, NFNL_SUBSYS_NFTABLES, ++sequence));
    // Deletions first, in the same transaction: one commit, and no moment with both or neither.
    for (auto [adding, hosts] : {std::pair{false, gone}, std::pair{true, come}}) {
        if (hostsOf(hosts) == 0) continue;
        std::uint16_t type = (NFNL_SUBSYS_NFTABLES << 8) | (adding ? NFT_MSG_NEWSETELEM : NFT_MSG_DELSETELEM);
        nlmsghdr* elements =
            putMessage(buffer, used, type, NLM_F_ACK | (adding ? NLM_F_CREATE : 0), NFPROTO_IPV4, 0, ++sequence);
        mnl_attr_put_strz(elements, NFTA_SET_ELEM_LIST_TABLE, table);
        mnl_attr_put_strz(elements, NFTA_SET_ELEM_LIST_SET, set);
        nlattr* list = mnl_attr_nest_start(elements, NFTA_SET_ELEM_LIST_ELEMENTS);
        for (IPv4Network host : hosts) {
            if (!host.isHost()) continue;
            nlattr* element = mnl_attr_nest_start(elements, NFTA_LIST_ELEM);
            nlattr* key = mnl_attr_nest_start(elements, NFTA_SET_ELEM_KEY);
            mnl_attr_put_u32(elements, NFTA_DATA_VALUE, htonl(host.address().value));
            mnl_attr_nest_end(elements, key);
            mnl_attr_nest_end(elements, element);
        }
        mnl_attr_nest_end(elements, list);
        close(elements);
    }
    std::uint32_t last = sequence;
    close(putMessage(buffer, used, NFNL_MSG_BATCH_END, 0, AF_UNSPEC, NFNL_SUBSYS_NFTABLES, ++sequence));

    FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER));
    if (!socket) return errno;
    timeval limit{.tv_sec = 2};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int room = static_cast<int>(used) + 4096;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
    sockaddr_nl kernel{.nl_family = AF_NETLINK};
    if (::sendto(socket.get(), buffer.data(), used, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(used))
        return errno;
    return awaitAnswer(socket.get(), last);
}

std::optional<std::size_t> ruleCount(const char* table, const char* chain) {
    FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER));
    if (!socket) return std::nullopt;
    timeval limit{.tv_sec = 1};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    std::size_t used = 0;
    nlmsghdr* request =
        putMessage(buffer, used, (NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETRULE, NLM_F_DUMP, NFPROTO_IPV4, 0, 1);
    mnl_attr_put_strz(request, NFTA_RULE_TABLE, table);
    mnl_attr_put_strz(request, NFTA_RULE_CHAIN, chain);
    sockaddr_nl kernel{.nl_family = AF_NETLINK};
    if (::sendto(socket.get(), request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    std::size_t rules = 0;
    alignas(nlmsghdr) std::array<char, 16384> reply;
    while (true) {
        ssize_t size = ::recv(socket.get(), reply.data(), reply.size(), 0);
        if (size < 0) return std::nullopt;
        auto remaining = static_cast<int>(size);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(reply.data()); mnl_nlmsg_ok(message, remaining);
             message = mnl_nlmsg_next(message, &remaining)) {
            if (message->nlmsg_type == NLMSG_DONE) return rules;
            if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            ++rules;
        }
    }
}

} // namespace nimbrel::NftablesNetlink
