#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <tl/expected.hpp>

#include "Base/Bytes.h"
#include "Base/Clock.h"
#include "Base/FileDescriptor.h"
#include "Net/IPv4Network.h"
#include "Platform/DNSForwarding.h"

namespace nimbrel {

/// A UDP and a TCP socket on one address and port. Any number of threads may wait on them while another closes them.
class ListeningSockets {
public:
    using Buffer = std::array<std::uint8_t, 4096>;
    using Endpoint = std::pair<IPv4Address, std::uint16_t>;

    struct Datagram {
        /// Points into the receiver's buffer.
        ByteView message;
        sockaddr_in sender{};
    };

    /// An answer for a client.
    struct Reply {
        Bytes message;
        sockaddr_in client{};
    };

    struct Connection {
        FileDescriptor stream;
        sockaddr_in peer{};
    };

    /// Who may be served. An address of another machine's network on a bridge serves only that network, arriving
    /// on that bridge: the system takes a packet for any of its addresses on any interface, and whoever sits on
    /// another network must not borrow the exit's DNS.
    enum class Clients { any, ownNetworkOnly };

    /// Port 0 lets the system choose. The error is the system's text.
    static tl::expected<std::unique_ptr<ListeningSockets>, std::string> bind(IPv4Address address, std::uint16_t port,
                                                                             int backlog,
                                                                             Clients clients = Clients::any);
    ListeningSockets(FileDescriptor datagrams, FileDescriptor streams, sockaddr_in local,
                     std::optional<IPv4Network> clients);

    std::uint16_t port() const { return ntohs(localAddress.sin_port); }
    const sockaddr_in& local() const { return localAddress; }
    bool isOpen() const { return open; }
    /// Serves only another machine's network, that of a bridge.
    bool servesGuests() const { return allowed.has_value(); }
    /// Where the UDP and then the TCP socket listen, as the system reports it; empty once closed.
    std::vector<Endpoint> endpoints();

    /// Nothing after a second of silence, at once when closed, and for a sender that may not be served.
    std::optional<Datagram> receive(Buffer& buffer);
    /// Likewise, but nothing at once when no datagram waits.
    std::optional<Datagram> receiveNow(Buffer& buffer);
    /// As many of the datagrams that wait as there are buffers, in one call, without those of senders that may not be
    /// served; gives the number put into `into`, which is as long as `buffers`.
    std::size_t receiveWaiting(std::span<Buffer> buffers, std::span<Datagram> into);
    /// Adds the UDP socket to an epoll set, among others that take turns with it: each datagram wakes one of them.
    /// False when closed.
    bool watchDatagrams(int epollSet, std::uint64_t tag);
    /// Likewise for the TCP socket: each connection wakes one of them.
    bool watchConnections(int epollSet, std::uint64_t tag);
    /// Takes the UDP socket out of an epoll set again.
    void forgetDatagrams(int epollSet);
    /// Likewise for the TCP socket.
    void forgetConnections(int epollSet);
    /// Takes both sockets out of an epoll set whose loop hands them over to others, and forgets the set.
    void unwatch(int epollSet);
    /// Before the set is closed.
    void forgetWatcher(int epollSet);
    /// Like `receive`, with an empty descriptor.
    Connection accept();
    /// Likewise, but at once when nobody is waiting.
    Connection acceptNow();
    /// In as few calls as the system allows; a reply that it refuses is lost, and the rest still go. Does nothing
    /// when closed.
    void send(std::span<const Reply> replies);

    /// The port is free when this returns.
    void close();

    /// A loop that serves the sockets has gone round once more.
    void noteTurn() { turns.fetch_add(1, std::memory_order_relaxed); }
    /// What has been done at the sockets since they were bound, whichever loops did it.
    DNSListenerWork work();
    /// Whether a datagram waits to be taken.
    bool datagramsWaiting();

private:
    /// With `inUse` held and the sockets open.
    bool datagramsWaitingOpen() const;
    std::optional<Datagram> receiveWith(Buffer& buffer, int flags);
    Connection acceptWithin(Seconds limit);
    void noteWatcher(int epollSet);

    /// Shared while a descriptor is in use, so that its number is never closed and reused under a call.
    std::shared_mutex inUse;
    std::atomic<bool> open = true;
    FileDescriptor udp;
    FileDescriptor tcp;
    const sockaddr_in localAddress;
    /// Everyone where absent.
    const std::optional<IPv4Network> allowed;
    /// The epoll sets that watch the sockets. A set that is gathering events holds a socket for a moment, and the
    /// port would still be taken after closing; taken out of the sets first, it is free at once.
    std::mutex watchersLock;
    std::vector<int> watchers;
    std::atomic<std::int64_t> turns = 0;
    std::atomic<std::int64_t> taken = 0;
    std::atomic<std::int64_t> answered = 0;
};

} // namespace nimbrel
