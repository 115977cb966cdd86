/*
 * Turns the two ends of a query's transport into one number for its sender. Guests and remote
 * machines are told by address alone; for loopback the kernel is asked over netlink which user
 * owns the sending socket.
 */
#include "Forwarder/SenderIdentity.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <array>
#include <optional>

#include "Base/FileDescriptor.h"
#include "Net/IPv4Network.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

// The kind sits above the low 32 bits, which hold a user id or an IPv4 address, so the kinds
// cannot collide: user 1000 becomes 0x1000003E8, while a plain address stays below 1 << 32.
constexpr Sender userSender = Sender{1} << 32;
constexpr Sender sharedNetwork = Sender{2} << 32;

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

/// One socket of the kernel's diagnostics for each thread that asks, kept for its lifetime.
int diagnostics() {
    // With a socket of its own, a thread cannot read the reply to another thread's request.
    thread_local FileDescriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    return socket.get();
}

/// The kernel looks a datagram socket up as the receiver of a packet from `source` to `destination`, and a stream
/// socket by its own end first.
std::optional<std::uint32_t> ownerOf(int protocol, const sockaddr_in& source, const sockaddr_in& destination) {
    int socket = diagnostics();
    if (socket < 0) return std::nullopt;
    Request request{};
    request.header = {.nlmsg_len = sizeof request, .nlmsg_type = SOCK_DIAG_BY_FAMILY, .nlmsg_flags = NLM_F_REQUEST};
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    // A bit for each socket state, so none is left out.
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = source.sin_port;
    request.body.id.idiag_dport = destination.sin_port;
    request.body.id.idiag_src[0] = source.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = destination.sin_addr.s_addr;
    // No cookie is known, so the socket is matched by its addresses and ports alone.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{.nl_family = AF_NETLINK};
    if (::sendto(socket, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) std::array<char, 1024> reply;
    ssize_t size = ::recv(socket, reply.data(), reply.size(), 0);
    const auto* answer = reinterpret_cast<const nlmsghdr*>(reply.data());
    // A lookup that finds no socket is answered with an error message of another type, which ends
    // here too; the length is checked before the body is read.
    if (size < 0 || !NLMSG_OK(answer, static_cast<unsigned>(size)) || answer->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        answer->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(answer))->idiag_uid;
}

} // namespace

Sender senderOf(int protocol, const sockaddr_in& local, const sockaddr_in& remote, SenderOrigin origin) {
    if (origin == SenderOrigin::guest) return sharedNetwork | Sockets::addressOf(local).value;
    if (!IPv4Network::loopback.contains(Sockets::addressOf(local))) return Sockets::addressOf(remote).value;
    // For a client at port 40000 asking port 53, the datagram lookup describes a packet from 53 to
    // 40000, which the client's socket would receive; the stream lookup names the client's end
    // first.
    auto owner = protocol == IPPROTO_UDP ? ownerOf(protocol, local, remote) : ownerOf(protocol, remote, local);
    return owner ? userSender | *owner : vanishedSocket;
}

} // namespace nimbrel
