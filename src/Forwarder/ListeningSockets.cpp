/*
 * Opens a UDP and a TCP socket on the same address and port, and lets several loops receive,
 * accept, send and watch at once until close() takes the sockets away. Callers hold `inUse` shared
 * and check `open` under it. close() clears `open`, wakes whoever waits, and takes the lock
 * exclusively before it resets the descriptors, so no number is closed and reused beneath a
 * running system call. Epoll sets are listed under a lock of their own, from which close() takes
 * the sockets out of them. Where clients are limited to the own network, senders are also checked
 * by address as they come in.
 */
#include "Forwarder/ListeningSockets.h"

#include <ifaddrs.h>
#include <linux/sock_diag.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "Base/ScopeExit.h"

#include "Platform/DescriptorIO.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

template <class Value>
bool setOption(const FileDescriptor& socket, int option, Value value) {
    return ::setsockopt(socket.get(), SOL_SOCKET, option, &value, sizeof value) == 0;
}

/// Room for a burst of queries that arrives while the loops are busy or kept from running: some 5,000 small
/// datagrams, which the loops drain within a fraction of a second. The system's usual room holds a few hundred, and
/// drops the rest.
constexpr int burstRoom = 4 << 20;

/// Beyond the system's usual most where the process may: the helper runs as root.
void makeRoomForBursts(const FileDescriptor& socket) {
    // SO_RCVBUFFORCE needs the right to administer the network. SO_RCVBUF does not, but the system
    // cuts its value to the configured most without an error, so the room may end up smaller than
    // asked.
    if (!setOption(socket, SO_RCVBUFFORCE, burstRoom)) setOption(socket, SO_RCVBUF, burstRoom);
}

/// Leaves the port that the system chose in `local`.
bool bindTo(const FileDescriptor& socket, sockaddr_in& local) {
    auto* address = reinterpret_cast<sockaddr*>(&local);
    socklen_t size = sizeof local;
    // The time limit is set because a blocking receive holds `inUse` while it waits: it bounds how
    // long close() can be held up by one. getsockname() then overwrites `local`, so a port of 0
    // going in comes out as the real one.
    return setOption(socket, SO_RCVTIMEO, timeval{.tv_sec = 1}) && ::bind(socket.get(), address, size) == 0 &&
           ::getsockname(socket.get(), address, &size) == 0;
}

// Both halves are used: the interface confines the sockets, and the subnet decides which senders
// are heard.
struct Network {
    std::string interface;
    IPv4Network subnet;
};

/// The interface that holds the address, and the network that it has there.
std::optional<Network> networkOf(IPv4Address address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    ScopeExit release([list] { ::freeifaddrs(list); });
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
        const auto& own = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const auto& mask = *reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
        if (Sockets::addressOf(own) != address) continue;
        int prefix = std::popcount(Sockets::addressOf(mask).value);
        return Network{entry->ifa_name, IPv4Network::containing(address, prefix)};
    }
    return std::nullopt;
}

bool bindToDevice(const FileDescriptor& socket, const std::string& interface) {
    return ::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, interface.data(),
                        static_cast<socklen_t>(interface.size())) == 0;
}

} // namespace

// Returns either both sockets on one port or an error text; whatever was opened before a failure
// closes with its descriptor. With `port` 0 the system chooses for UDP, and TCP must then get the
// same number.
tl::expected<std::unique_ptr<ListeningSockets>, std::string> ListeningSockets::bind(IPv4Address address,
                                                                                    std::uint16_t port, int backlog,
                                                                                    Clients clients) {
    std::optional<Network> network;
    // Loopback never comes from outside, so its addresses need no interface.
    if (clients == Clients::ownNetworkOnly && !IPv4Network::loopback.contains(address)) {
        network = networkOf(address);
        // An address that no interface holds is refused here, before a socket is made, since there
        // would be no network to confine it to.
        if (!network) return tl::unexpected(errorText(EADDRNOTAVAIL));
    }
    // Applied before binding, so that the sockets are never bound without their interface. It does
    // nothing, successfully, when there is no network to keep to.
    auto restrict = [&](const FileDescriptor& socket) { return !network || bindToDevice(socket, network->interface); };
    sockaddr_in local{};
    FileDescriptor datagrams;
    FileDescriptor streams;
    // A port that the system chose for datagrams may be a connection's on the stream side: then another is chosen.
    constexpr int choices = 16;
    for (int choice = 0; choice < choices; ++choice) {
        // Set anew in each round, because bindTo() has left the last chosen port in `local`, and
        // the next round would ask for that one again.
        local = Sockets::socketAddress(address, port);
        // No SO_REUSEADDR here: on UDP it would let a second program bind the port and take the queries.
        datagrams = FileDescriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!datagrams || !restrict(datagrams) || !bindTo(datagrams, local)) return tl::unexpected(errorText(errno));
        // Several loops wait for the same connection, and those that find it taken must not be held up.
        streams = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (streams && setOption(streams, SO_REUSEADDR, 1)&& restrict(streams) && bindTo(streams, local) &&
            ::listen(streams.get(), backlog) == 0) {
            break;
        }
        // Only a port that the system chose is worth another round, and only when it was taken:
        // with `port` 53 in use the first round already fails, with 0 up to 16 are tried.
        if (port != 0 || errno != EADDRINUSE || choice + 1 == choices) return tl::unexpected(errorText(errno));
    }
    makeRoomForBursts(datagrams);
    // Left empty, it lets every sender through.
    std::optional<IPv4Network> allowed;
    if (network) allowed = network->subnet;
    return std::make_unique<ListeningSockets>(std::move(datagrams), std::move(streams), local, allowed);
}

ListeningSockets::ListeningSockets(FileDescriptor datagrams, FileDescriptor streams, sockaddr_in local,
                                   std::optional<IPv4Network> clients)
    : udp(std::move(datagrams)), tcp(std::move(streams)), localAddress(local), allowed(clients) {}

std::optional<ListeningSockets::Datagram> ListeningSockets::receive(Buffer& buffer) {
    return receiveWith(buffer, 0);
}

std::optional<ListeningSockets::Datagram> ListeningSockets::receiveNow(Buffer& buffer) {
    return receiveWith(buffer, MSG_DONTWAIT);
}

// Holds plain descriptor numbers and owns none of the sets. A set that watches both sockets is
// listed once.
void ListeningSockets::noteWatcher(int epollSet) {
    std::lock_guard guard(watchersLock);
    if (std::ranges::find(watchers, epollSet) == watchers.end()) watchers.push_back(epollSet);
}

void ListeningSockets::forgetWatcher(int epollSet) {
    std::lock_guard guard(watchersLock);
    std::erase(watchers, epollSet);
}

bool ListeningSockets::watchDatagrams(int epollSet, std::uint64_t tag) {
    // Listed before the socket is added: a close() that comes in between then finds the set. The
    // list's lock is released again before `inUse` is taken, as close() takes the two in the
    // opposite order.
    noteWatcher(epollSet);
    std::shared_lock guard(inUse);
    // With EPOLLEXCLUSIVE an arrival need not wake every set that watches. Without EPOLLET the set
    // keeps reporting the socket while something is queued, so a loop may leave datagrams for its
    // next turn.
    epoll_event event{.events = EPOLLIN | EPOLLEXCLUSIVE, .data = {.u64 = tag}};
    return open && ::epoll_ctl(epollSet, EPOLL_CTL_ADD, udp.get(), &event) == 0;
}

bool ListeningSockets::watchConnections(int epollSet, std::uint64_t tag) {
    noteWatcher(epollSet);
    std::shared_lock guard(inUse);
    epoll_event event{.events = EPOLLIN | EPOLLEXCLUSIVE, .data = {.u64 = tag}};
    return open && ::epoll_ctl(epollSet, EPOLL_CTL_ADD, tcp.get(), &event) == 0;
}

// The set stays listed, as it may still watch the connections; unwatch() is what drops it.
void ListeningSockets::forgetDatagrams(int epollSet) {
    std::shared_lock guard(inUse);
    if (open) ::epoll_ctl(epollSet, EPOLL_CTL_DEL, udp.get(), nullptr);
}

void ListeningSockets::forgetConnections(int epollSet) {
    std::shared_lock guard(inUse);
    if (open) ::epoll_ctl(epollSet, EPOLL_CTL_DEL, tcp.get(), nullptr);
}

void ListeningSockets::unwatch(int epollSet) {
    forgetWatcher(epollSet);
    std::shared_lock guard(inUse);
    if (!open) return;
    ::epoll_ctl(epollSet, EPOLL_CTL_DEL, udp.get(), nullptr);
    ::epoll_ctl(epollSet, EPOLL_CTL_DEL, tcp.get(), nullptr);
}

std::optional<ListeningSockets::Datagram> ListeningSockets::receiveWith(Buffer& buffer, int flags) {
    std::shared_lock guard(inUse);
    if (!open) return std::nullopt;
    sockaddr_in sender{};
    socklen_t senderSize = sizeof sender;
    ssize_t size =
        ::recvfrom(udp.get(), buffer.data(), buffer.size(), flags, reinterpret_cast<sockaddr*>(&sender), &senderSize);
    // A size of 0 is an empty datagram while the sockets are open, but also what a receive woken
    // by shutdown() returns. The second look at `open` tells them apart.
    if (size < 0 || !open) return std::nullopt;
    taken.fetch_add(1, std::memory_order_relaxed);
    // A refused sender has been counted as taken, and looks to the caller like an empty queue,
    // though more datagrams may follow.
    if (allowed && !allowed->contains(Sockets::addressOf(sender))) return std::nullopt;
    // The message is a view into `buffer`, good until the next receive into it.
    return Datagram{ByteView(buffer).first(static_cast<std::size_t>(size)), sender};
}

std::size_t ListeningSockets::receiveWaiting(std::span<Buffer> buffers, std::span<Datagram> into) {
    constexpr std::size_t mostAtOnce = 64;
    std::size_t wanted = std::min({buffers.size(), into.size(), mostAtOnce});
    // Only the entries in use are filled: clearing all of them would cost more than the call, turn after turn.
    std::array<mmsghdr, mostAtOnce> headers;
    std::array<iovec, mostAtOnce> pieces;
    std::array<sockaddr_in, mostAtOnce> senders;
    for (std::size_t index = 0; index < wanted; ++index) {
        pieces[index] = {.iov_base = buffers[index].data(), .iov_len = buffers[index].size()};
        headers[index] = {.msg_hdr = {.msg_name = &senders[index],
                                      .msg_namelen = sizeof senders[index],
                                      .msg_iov = &pieces[index],
                                      .msg_iovlen = 1}};
    }
    std::shared_lock guard(inUse);
    if (!open) return 0;
    // Returns with what is queued, and 0 also stands for an empty queue or closed sockets.
    int count = ::recvmmsg(udp.get(), headers.data(), static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
    if (count <= 0 || !open) return 0;
    taken.fetch_add(count, std::memory_order_relaxed);
    std::size_t kept = 0;
    for (std::size_t index = 0; index < static_cast<std::size_t>(count); ++index) {
        if (allowed && !allowed->contains(Sockets::addressOf(senders[index]))) continue;
        // Kept datagrams move up, but their bytes stay where they were received. If the first of
        // three is refused, `into[0]` views `buffers[1]`, `into[1]` views `buffers[2]`, and the
        // result is 2.
        into[kept++] = {ByteView(buffers[index]).first(headers[index].msg_len), senders[index]};
    }
    return kept;
}

// UDP comes first, then TCP; empty once closed.
std::vector<ListeningSockets::Endpoint> ListeningSockets::endpoints() {
    std::shared_lock guard(inUse);
    std::vector<Endpoint> found;
    for (const FileDescriptor* socket : {&udp, &tcp}) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (open && ::getsockname(socket->get(), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            found.emplace_back(Sockets::addressOf(local), ntohs(local.sin_port));
        }
    }
    return found;
}

ListeningSockets::Connection ListeningSockets::accept() {
    return acceptWithin(1);
}

ListeningSockets::Connection ListeningSockets::acceptNow() {
    return acceptWithin(0);
}

ListeningSockets::Connection ListeningSockets::acceptWithin(Seconds limit) {
    std::shared_lock guard(inUse);
    Connection accepted;
    // The wait holds `inUse` shared, hence its limit. With a limit of 0 it is skipped, and the
    // non-blocking accept4() finds out whether a connection is there.
    if (!open || (limit > 0 && !DescriptorIO::wait(tcp.get(), POLLIN, Deadline(limit)))) return accepted;
    auto* peer = reinterpret_cast<sockaddr*>(&accepted.peer);
    socklen_t size = sizeof accepted.peer;
    accepted.stream = FileDescriptor(::accept4(tcp.get(), peer, &size, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (allowed && !allowed->contains(Sockets::addressOf(accepted.peer))) {
        accepted.stream.reset();
        errno = EACCES;
    }
    return accepted;
}

void ListeningSockets::send(std::span<const Reply> replies) {
    constexpr std::size_t mostAtOnce = 64;
    std::shared_lock guard(inUse);
    if (!open) return;
    while (!replies.empty()) {
        std::size_t count = std::min(replies.size(), mostAtOnce);
        // As when receiving, only the entries in use are filled.
        std::array<mmsghdr, mostAtOnce> headers;
        std::array<iovec, mostAtOnce> pieces;
        for (std::size_t index = 0; index < count; ++index) {
            const Reply& reply = replies[index];
            // The system only reads them.
            pieces[index] = {.iov_base = const_cast<std::uint8_t*>(reply.message.data()),
                             .iov_len = reply.message.size()};
            headers[index] = {.msg_hdr = {.msg_name = const_cast<sockaddr_in*>(&reply.client),
                                          .msg_namelen = sizeof reply.client,
                                          .msg_iov = &pieces[index],
                                          .msg_iovlen = 1}};
        }
        // 150 replies go out as 64, 64 and 22 if none fails. If only 10 of the first 64 are sent,
        // the next call starts at the eleventh; should that fail at once, it alone is skipped.
        // Every round drops at least one reply, so the loop ends. A full send queue loses replies
        // instead of holding up the loop.
        int sent = ::sendmmsg(udp.get(), headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
        if (sent > 0) answered.fetch_add(sent, std::memory_order_relaxed);
        // The call stops at the first that fails, which is passed over.
        replies = replies.subspan(sent > 0 ? static_cast<std::size_t>(sent) : 1);
    }
}

DNSListenerWork ListeningSockets::work() {
    // The counters are read one by one while loops may be adding to them, so they need not match
    // each other exactly. They outlive the sockets; what is filled in below does not.
    DNSListenerWork done{.address = Sockets::addressOf(localAddress),
                         .turns = turns.load(std::memory_order_relaxed),
                         .taken = taken.load(std::memory_order_relaxed),
                         .answered = answered.load(std::memory_order_relaxed)};
    std::shared_lock guard(inUse);
    if (!open) return done;
    // The system counts what it dropped for want of room in the socket's queue.
    std::array<std::uint32_t, SK_MEMINFO_VARS> memory{};
    socklen_t size = sizeof memory;
    // The system returns how much it filled in. The drop count is at index 8, bytes 32 to 35, so a
    // size of 36 includes it and 32 does not.
    if (::getsockopt(udp.get(), SOL_SOCKET, SO_MEMINFO, memory.data(), &size) == 0 && size > SK_MEMINFO_DROPS * 4) {
        done.dropped = memory[SK_MEMINFO_DROPS];
    }
    done.waiting = datagramsWaitingOpen();
    return done;
}

bool ListeningSockets::datagramsWaiting() {
    std::shared_lock guard(inUse);
    return open && datagramsWaitingOpen();
}

// The caller holds `inUse` and has seen `open`. Locking here would take the shared lock twice in
// one thread, which is undefined. FIONREAD gives the size of the next datagram, so an empty one at
// the front counts as nothing waiting.
bool ListeningSockets::datagramsWaitingOpen() const {
    int next = 0;
    return ::ioctl(udp.get(), FIONREAD, &next) == 0 && next > 0;
}

void ListeningSockets::close() {
    // Only the first call goes on; a later one returns at once, perhaps before the first has
    // finished.
    if (!open.exchange(false)) return;
    // This wakes the waiting threads; where it does not, their time limit does.
    ::shutdown(udp.get(), SHUT_RD);
    ::shutdown(tcp.get(), SHUT_RD);
    // Taken after the shutdown, since threads waiting in a receive or accept hold the lock shared.
    // Once it is granted, no call is using the descriptors, and later ones find `open` false.
    std::lock_guard guard(inUse);
    {
        std::lock_guard watching(watchersLock);
        // Closing a descriptor ends its watches only when no duplicate is left, such as a forked
        // child's, so they are removed explicitly while the numbers are still valid. A set that
        // does not watch a socket just gives an ignored error.
        for (int epollSet : watchers) {
            ::epoll_ctl(epollSet, EPOLL_CTL_DEL, udp.get(), nullptr);
            ::epoll_ctl(epollSet, EPOLL_CTL_DEL, tcp.get(), nullptr);
        }
    }
    udp.reset();
    tcp.reset();
}

} // namespace nimbrel
