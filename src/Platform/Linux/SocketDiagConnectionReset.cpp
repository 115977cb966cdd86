#include "Platform/Linux/SocketDiagConnectionReset.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "Base/Collections.h"
#include "Base/FileDescriptor.h"
#include "Base/Text.h"

namespace nimbrel {
namespace {

constexpr std::size_t largestDatagram = 32768;

/// The states that `ss` calls connected: what has a peer and is not on its way out of the table.
constexpr std::uint32_t connectedStates =
    ((1U << TCP_CLOSING) | (1U << TCP_LAST_ACK) | (1U << TCP_CLOSE_WAIT) | (1U << TCP_FIN_WAIT1) |
     (1U << TCP_FIN_WAIT2) | (1U << TCP_SYN_SENT) | (1U << TCP_ESTABLISHED));

/// Whether an address lies in one of the networks, in a lookup for each prefix length that occurs.
class NetworkSet {
public:
    explicit NetworkSet(const std::vector<IPv4Network>& networks) {
        for (IPv4Network network : networks) byLength[network.prefixLength()].insert(network.address().value);
        for (int length = 0; length <= 32; ++length) {
            if (!byLength[length].empty()) lengths.push_back(length);
        }
    }

    bool contains(IPv4Address address) const {
        return std::ranges::any_of(
            lengths, [&](int length) { return byLength[length].contains(address.value & IPv4Network::mask(length)); });
    }

private:
    std::array<std::unordered_set<std::uint32_t>, 33> byLength;
    std::vector<int> lengths;
};

struct FoundSocket {
    std::uint8_t protocol = 0;
    inet_diag_sockid id{};
};

/// A conversation with the kernel's socket monitoring service.
class SocketDiag {
public:
    SocketDiag() : socket(mnl_socket_open2(NETLINK_SOCK_DIAG, SOCK_CLOEXEC), mnl_socket_close) {
        if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) fail("sock_diag", errno);
    }

    /// The connected IPv4 sockets of the protocol that pass the test.
    template <class Test>
    std::vector<FoundSocket> list(std::uint8_t protocol, const Test& passes) {
        send(request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, protocol, {}));
        std::vector<FoundSocket> found;
        for (;;) {
            int size = receive();
            for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(header, size);
                 header = mnl_nlmsg_next(header, &size)) {
                if (header->nlmsg_type == NLMSG_DONE) return found;
                if (header->nlmsg_type == NLMSG_ERROR) fail("sock_diag", -errorOf(header));
                const auto* listed = static_cast<const inet_diag_msg*>(mnl_nlmsg_get_payload(header));
                if (passes(listed->id)) found.push_back({protocol, listed->id});
            }
        }
    }

    /// An errno value, or 0 when the socket was closed.
    int destroy(const FoundSocket& found) {
        send(request(SOCK_DESTROY, NLM_F_ACK, found.protocol, found.id));
        int size = receive();
        const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
        return mnl_nlmsg_ok(header, size) && header->nlmsg_type == NLMSG_ERROR ? -errorOf(header) : EPROTO;
    }

private:
    [[noreturn]] static void fail(const char* what, int code) {
        throw std::system_error(code, std::generic_category(), what);
    }

    static int errorOf(const nlmsghdr* header) {
        return static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(header))->error;
    }

    std::span<const std::uint8_t> request(std::uint16_t type, std::uint16_t flags, std::uint8_t protocol,
                                          const inet_diag_sockid& id) {
        nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = NLM_F_REQUEST | flags;
        auto* body = static_cast<inet_diag_req_v2*>(mnl_nlmsg_put_extra_header(header, sizeof(inet_diag_req_v2)));
        body->sdiag_family = AF_INET;
        body->sdiag_protocol = protocol;
        body->idiag_states = connectedStates;
        body->id = id;
        return {buffer.data(), header->nlmsg_len};
    }

    void send(std::span<const std::uint8_t> bytes) {
        if (mnl_socket_sendto(socket.get(), bytes.data(), bytes.size()) < 0) fail("sock_diag", errno);
    }

    int receive() {
        ssize_t size = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        if (size < 0) fail("sock_diag", errno);
        return static_cast<int>(size);
    }

    std::unique_ptr<mnl_socket, int (*)(mnl_socket*)> socket;
    alignas(nlmsghdr) std::array<std::uint8_t, largestDatagram> buffer{};
};

} // namespace

std::optional<std::string> SocketDiagConnectionReset::reset(IPv4Address source,
                                                            const std::vector<IPv4Network>& destinations) try {
    if (destinations.empty()) return std::nullopt;
    NetworkSet moved(destinations);
    auto matches = [&](const inet_diag_sockid& id) {
        return ntohl(id.idiag_src[0]) == source.value && moved.contains(IPv4Address(ntohl(id.idiag_dst[0])));
    };
    SocketDiag diag;
    std::vector<FoundSocket> found = diag.list(IPPROTO_TCP, matches);
    append(found, diag.list(IPPROTO_UDP, matches));

    std::vector<int> answers = mapped(found, [&](const FoundSocket& socket) { return diag.destroy(socket); });
    return failureOf(answers);
} catch (const std::system_error& error) {
    return error.what();
}

std::optional<std::string> SocketDiagConnectionReset::failureOf(std::span<const int> answers) {
    auto answer = [](int error) { return "SOCK_DESTROY answers: " + errorText(error); };
    bool noneClosable = !answers.empty() && std::ranges::all_of(answers, [](int error) { return error == EOPNOTSUPP; });
    if (noneClosable) return answer(EOPNOTSUPP);
    std::vector<std::string> failures;
    for (int error : answers) {
        // Gone meanwhile, or of a kind that cannot be closed from outside.
        if (error == 0 || error == ENOENT || error == EOPNOTSUPP) continue;
        failures.push_back(answer(error));
    }
    if (failures.empty()) return std::nullopt;
    return Text::join(uniqued(failures), "; ");
}

} // namespace nimbrel
