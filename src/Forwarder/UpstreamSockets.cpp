#include "Forwarder/UpstreamSockets.h"

#include <sys/socket.h>

#include "Platform/Sockets.h"

namespace nimbrel {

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

} // namespace nimbrel
