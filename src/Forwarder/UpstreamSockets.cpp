#include "Forwarder/UpstreamSockets.h"

#include <sys/socket.h>

#include <array>
#include <thread>

#include "Base/Clock.h"

#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

/// A release takes a microsecond; this is for a loop that the system keeps from running meanwhile.
constexpr Seconds longestReturn = 0.1;

} // namespace

std::optional<FileDescriptor> UpstreamSockets::takeReady(const std::string& interface) {
    lastInterface = interface;
    if (!ready || readyInterface != interface) return std::nullopt;
    return std::exchange(ready, std::nullopt);
}

std::optional<FileDescriptor> UpstreamSockets::open(const std::string& interface) {
    lastInterface = interface;
    auto socket = Sockets::open(SOCK_DGRAM, interface.empty() ? std::nullopt : std::optional(interface));
    if (!socket) return std::nullopt;
    return std::move(*socket);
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
    std::array<std::uint8_t, 1> discarded;
    while (::recv(socket.get(), discarded.data(), discarded.size(), MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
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
