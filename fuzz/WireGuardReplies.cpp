// What wireguard-go sends back on its control socket reaches the helper, which runs as root: a program that reads
// packets from the exit's server may be someone else's by then. Whatever it sends, over the same socket as in the
// helper, a reply counts only with its errno line, and what the engine keeps of it is in range.

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Backends/WireGuardUAPI.h"
#include "Base/Bytes.h"
#include "Platform/UnixLineConnection.h"

namespace {

// Within what a socket's buffer holds, so that the whole reply is there before the request.
constexpr std::size_t longestReply = 64 * 1024;

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "does not hold: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    if (size > longestReply) return -1;
    int ends[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair");
    FileDescriptor program(ends[1]);
    UnixLineConnection helper{FileDescriptor(ends[0])};
    std::string_view reply = asText({data, size});
    check(Sockets::sendAll(program.get(), {data, size}, 1).has_value(), "the reply sent");
    ::shutdown(program.get(), SHUT_WR);

    auto response = WireGuardUAPI::exchange(helper, WireGuardUAPI::getRequest, 1);
    if (!response) return 0;
    check(reply.find("errno=") != std::string_view::npos, "a reply ends with its errno");
    std::size_t peersNamed = 0;
    for (std::size_t at = 0; (at = reply.find("public_key=", at)) != std::string_view::npos; ++at) ++peersNamed;
    check(response->peers.size() <= peersNamed, "a peer for each public key");
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (const WireGuardUAPI::Peer& peer : response->peers) {
        check(peer.receivedBytes <= largest && peer.sentBytes <= largest, "counts in range");
        check(!peer.lastHandshake || peer.lastHandshake->since1970 > 0, "a handshake after 1970");
    }
    return 0;
}
