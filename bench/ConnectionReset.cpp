// Closing the connections that a country's direct networks have moved, among others that stay, in the lab's kernel.

#include <netinet/in.h>
#include <sys/socket.h>

#include "Base/FileDescriptor.h"
#include "Figures.h"
#include "Platform/Linux/SocketDiagConnectionReset.h"
#include "Platform/Sockets.h"
#include "support/Lab/Lab.h"

using namespace nimbrel;

namespace {

// The length of the list handed to the reset. The moved network with real connections is one of
// these and the rest only make the list long.
constexpr std::uint32_t networkCount = 20'000;
constexpr int connectionsEach = 100;
constexpr std::uint16_t port = 7000;
constexpr IPv4Address source(127, 0, 0, 1);

// Returns once the kernel has finished the handshake, which needs no accept yet, so one thread can
// make a whole batch first and accept it afterwards.
FileDescriptor connectTo(IPv4Address address) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in peer = Sockets::socketAddress(address, port);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        throw std::system_error(errno, std::generic_category(), "connect");
    }
    return socket;
}

/// The listener's side of connections that have been made, which the kernel ends with them.
std::vector<FileDescriptor> acceptAll(const FileDescriptor& listener, int count) {
    std::vector<FileDescriptor> accepted;
    for (int each = 0; each < count; ++each) {
        accepted.emplace_back(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    return accepted;
}

// A TCP socket that the kernel is told to destroy carries ECONNABORTED. Reading SO_ERROR also
// clears it, so a second call on the same socket would give false.
bool wasClosed(const FileDescriptor& socket) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error == ECONNABORTED;
}

} // namespace

int main() {
    test::enterLab();
    FileDescriptor listener = Sockets::open(SOCK_STREAM, std::nullopt).value();
    sockaddr_in place = Sockets::socketAddress(IPv4Address(), port);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&place), sizeof place) != 0 ||
        ::listen(listener.get(), 4 * connectionsEach) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen");
    }

    // The moved networks include 127.1.0.0/16, and the connections to 127.2.0.0/16 stay.
    std::vector<IPv4Network> moved{IPv4Network::containing(IPv4Address(127, 1, 0, 0), 16)};
    for (std::uint32_t index = 1; index < networkCount; ++index) {
        moved.push_back(IPv4Network::containing(IPv4Address(IPv4Address(45, 0, 0, 0).value + index * 512), 24));
    }
    std::vector<FileDescriptor> staying;
    for (int each = 0; each < connectionsEach; ++each) {
        staying.push_back(connectTo(IPv4Address(IPv4Address(127, 2, 0, 1).value + each)));
    }
    // Not read again, but held until the end: dropping these would close the staying connections
    // from the other side.
    auto stayingPeers = acceptAll(listener, connectionsEach);

    SocketDiagConnectionReset reset;
    double milliseconds =
        1000 * bench::median(9, [&] {
            std::vector<FileDescriptor> moving;
            for (int each = 0; each < connectionsEach; ++each) {
                moving.push_back(connectTo(IPv4Address(IPv4Address(127, 1, 0, 1).value + each)));
            }
            auto peers = acceptAll(listener, connectionsEach);
            std::optional<std::string> failure;
            Seconds taken = bench::timed([&] { failure = reset.reset(source, moved); });
            if (failure || !std::ranges::all_of(moving, wasClosed) || std::ranges::any_of(staying, wasClosed)) {
                throw std::runtime_error("the reset did not close just the moved connections");
            }
            return taken;
        });
    // The reference is a fixed 50 ms and the target ratio 1, so a median of 40 ms shows as 0.80
    // and is met.
    bench::report({"Connection reset after 20,000 direct networks, 100 of 200 connections moved", milliseconds, "limit",
                   50, "ms", bench::Bound::atMost, 1});
}
