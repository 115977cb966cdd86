#include "Forwarder/UpstreamSockets.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <thread>

#include "Base/Clock.h"

#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

/// A release takes a microsecond; this is for a loop that the system keeps from running meanwhile.
constexpr Seconds longestReturn = 0.1;
/// Queries sent from one port before it is renewed. Someone who would forge a reply has to find the port again,
/// among thousands, for every few queries.
constexpr int queriesPerPort = 8;
/// Kept for the loop's next queries; the rest of a burst's sockets are closed.
constexpr std::size_t mostKept = 32;

/// Reads away what waits, without keeping it; false when the socket failed.
bool readAway(int socket) {
    std::array<std::uint8_t, 1> discarded;
    while (::recv(socket, discarded.data(), discarded.size(), MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

} // namespace

std::optional<FileDescriptor> UpstreamSockets::takeReady(const std::string& interface) {
    lastInterface = interface;
    auto found =
        std::find_if(kept.rbegin(), kept.rend(), [&](const Kept& each) { return each.interface == interface; });
    if (found != kept.rend()) {
        FileDescriptor socket = std::move(found->socket);
        kept.erase(std::next(found).base());
        return socket;
    }
    if (!ready || readyInterface != interface) return std::nullopt;
    return std::exchange(ready, std::nullopt);
}

std::optional<FileDescriptor> UpstreamSockets::open(const std::string& interface) {
    lastInterface = interface;
    auto socket = Sockets::open(SOCK_DGRAM, interface.empty() ? std::nullopt : std::optional(interface));
    if (!socket) return std::nullopt;
    if (watchedIn >= 0) {
        epoll_event event{.events = EPOLLIN, .data = {.u64 = static_cast<std::uint64_t>(socket->get())}};
        // Unwatched, its replies are lost, and its queries end at their deadline.
        if (::epoll_ctl(watchedIn, EPOLL_CTL_ADD, socket->get(), &event) != 0) return std::nullopt;
    }
    uses[socket->get()] = 0;
    return std::move(*socket);
}

void UpstreamSockets::keep(FileDescriptor socket, const std::string& interface) {
    int& sent = uses[socket.get()];
    // Closing takes it out of the epoll set too. What came late for the finished query stays, and is read away when
    // the socket is next readable, or taken for no reply to the next one.
    if (++sent >= queriesPerPort || kept.size() >= mostKept) {
        uses.erase(socket.get());
        return;
    }
    kept.push_back({std::move(socket), interface});
}

void UpstreamSockets::discardWhatCame(int socket) {
    readAway(socket);
}

void UpstreamSockets::prepare() {
    if (!lastInterface || (ready && readyInterface == *lastInterface)) return;
    std::string interface = *lastInterface;
    ready = open(interface);
    readyInterface = std::move(interface);
}

void UpstreamSockets::reuse(FileDescriptor socket, const std::string& interface) {
    if (ready && readyInterface == interface) return;
    // Releasing the port also undid the socket's binding to its interface.
    if (!interface.empty() && !Sockets::bindToInterface(socket.get(), interface)) return;
    // Without a port the socket gets nothing more, and what came for the old one is no reply to the next query.
    if (!readAway(socket.get())) return;
    ready = std::move(socket);
    readyInterface = interface;
}

bool UpstreamSockets::awaitReleasedPorts() const {
    if (!portsBeingReleased) return false;
    for (Deadline wait(longestReturn); portsBeingReleased->load() > 0;) {
        if (wait.expired()) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace nimbrel
