/*
 * Relays UDP datagrams between a loopback port and one server. start() opens both sockets and
 * moves them into a Pump on a new thread, which waits in poll() and remembers the local sender to
 * whom replies go. From then on the threads share only a socket pair, whose closing tells the
 * worker to end.
 */
#include "Backends/WireGuardMaskRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>

#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

constexpr std::uint8_t initiationType = 1;
constexpr ssize_t initiationSize = 148;
/// Datagrams passed one way before the other way gets its turn.
constexpr int burst = 64;
constexpr int socketBufferBytes = 4 << 20;

// Reads errno, so call it before anything else can overwrite the failed call's code.
[[noreturn]] void fail(const char* operation) {
    throw std::runtime_error(Sockets::Failure{operation, errno}.description());
}

FileDescriptor openDatagramSocket() {
    FileDescriptor socket = Sockets::open(SOCK_DGRAM, std::nullopt).value_or(FileDescriptor());
    // All of the machine's traffic passes here, in bursts. The system grants what it can.
    if (socket) ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &socketBufferBytes, sizeof socketBufferBytes);
    return socket;
}

bool same(const sockaddr_in& one, const sockaddr_in& other) {
    return one.sin_addr.s_addr == other.sin_addr.s_addr && one.sin_port == other.sin_port;
}

/// All that the worker touches. The server's socket is not connected, so its source address follows the routes.
struct Pump {
    FileDescriptor local;
    FileDescriptor remote;
    FileDescriptor stopSignal;
    sockaddr_in server;
    bool rebindsOnRetry;
    bool lockToFirstPeer;

    std::optional<sockaddr_in> peer;
    bool initiationUnanswered = false;
    // Large enough for the biggest UDP payload, so no datagram is cut short.
    Bytes datagram = Bytes(UINT16_MAX);

    void operator()() {
        for (;;) {
            // Built anew each round because passToServer() may have replaced remote, and with it
            // the descriptor to watch.
            std::array<pollfd, 3> watched{{{stopSignal.get(), POLLIN}, {local.get(), POLLIN}, {remote.get(), POLLIN}}};
            if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
            // Nothing is written to the pair, so an event here means that the other end was
            // closed.
            if (watched[0].revents != 0) return;
            // The server's side goes first: a reply drained here clears initiationUnanswered
            // before the next initiation is judged.
            if (watched[2].revents != 0) drain(remote, &Pump::passToPeer);
            if (watched[1].revents != 0) drain(local, &Pump::passToServer);
        }
    }

    void drain(const FileDescriptor& socket, void (Pump::*pass)(const sockaddr_in&, ssize_t)) {
        for (int count = 0; count < burst; ++count) {
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            // The loop reads until recvfrom() fails or the burst is used up, so the sockets must
            // not block: on a blocking one the worker would wait here and miss the stop signal.
            ssize_t size = ::recvfrom(socket.get(), datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<sockaddr*>(&sender), &length);
            if (size < 0) return;
            (this->*pass)(sender, size);
        }
    }

    void passToServer(const sockaddr_in& sender, ssize_t size) {
        // With the lock, the first sender keeps the relay for the worker's whole life; without it,
        // the latest sender receives the replies.
        if (lockToFirstPeer && peer && !same(*peer, sender)) return;
        peer = sender;
        bool isInitiation = size == initiationSize && datagram[0] == initiationType;
        // exchange() marks this initiation as unanswered and tells whether an earlier one still
        // was. The first goes out on the current socket; a second, with nothing from the server in
        // between, gets a fresh socket and so a newly chosen source port. If none can be opened,
        // the old socket stays in use.
        if (isInitiation && std::exchange(initiationUnanswered, true) && rebindsOnRetry) {
            if (FileDescriptor fresh = openDatagramSocket()) remote = std::move(fresh);
        }
        send(remote, server, size);
    }

    void passToPeer(const sockaddr_in& sender, ssize_t size) {
        // An unconnected socket accepts datagrams from any sender, so the server is recognised
        // here, by address and port.
        if (!peer || !same(server, sender)) return;
        initiationUnanswered = false;
        send(local, *peer, size);
    }

    /// A datagram that cannot be sent is lost, as it would be on the wire.
    void send(const FileDescriptor& socket, const sockaddr_in& receiver, ssize_t size) const {
        ::sendto(socket.get(), datagram.data(), static_cast<std::size_t>(size), 0,
                 reinterpret_cast<const sockaddr*>(&receiver), sizeof receiver);
    }
};

std::uint16_t bindToLoopback(const FileDescriptor& socket) {
    // Port 0 lets the system choose a free port, which getsockname() then reveals.
    sockaddr_in address = Sockets::socketAddress({127, 0, 0, 1}, 0);
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) fail("bind");
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    return ntohs(address.sin_port);
}

} // namespace

std::uint16_t WireGuardMaskRelay::start(IPv4Address server, std::uint16_t port) {
    // An earlier worker must be joined first: assigning to a thread that is still joinable
    // terminates the program.
    stop();
    FileDescriptor local = openDatagramSocket();
    FileDescriptor remote = openDatagramSocket();
    if (!local || !remote) fail("socket");
    std::uint16_t localPort = bindToLoopback(local);

    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) fail("socketpair");
    keepsWorkerAlive.reset(ends[0]);
    // The two flags are copied into the Pump, so a later change takes effect only at the next
    // start().
    worker = std::thread(Pump{std::move(local), std::move(remote), FileDescriptor(ends[1]),
                              Sockets::socketAddress(server, port), rebindsOnRetry, lockToFirstPeer});
    return localPort;
}

void WireGuardMaskRelay::stop() {
    // Closing comes before joining, or join() would wait forever for a worker still asleep in
    // poll(). A repeated call finds nothing to join.
    keepsWorkerAlive.reset();
    if (worker.joinable()) worker.join();
}

} // namespace nimbrel
