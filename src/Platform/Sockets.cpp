#include "Platform/Sockets.h"

#include <net/if.h>
#include <sys/socket.h>

#include "Base/Collections.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel::Sockets {
namespace {

using Buffer = std::array<std::uint8_t, 4096>;

tl::unexpected<Failure> failure(std::string operation, int code = errno) {
    return tl::unexpected(Failure{std::move(operation), code});
}

tl::unexpected<Failure> timedOut() {
    return failure("timeout", ETIMEDOUT);
}

bool shouldRetry() {
    return errno == EINTR || errno == EAGAIN;
}

/// Unlike a bare wait, this ends at the deadline even while the peer keeps the socket ready.
bool readyInTime(int descriptor, short events, const Deadline& deadline) {
    return !deadline.expired() && DescriptorIO::wait(descriptor, events, deadline);
}

/// Calls bind or connect.
bool attach(int (*call)(int, const sockaddr*, socklen_t), int descriptor, IPv4Address address, std::uint16_t port) {
    const sockaddr_in place = socketAddress(address, port);
    return call(descriptor, reinterpret_cast<const sockaddr*>(&place), sizeof place) == 0;
}

Result<Bytes> receiveStream(int descriptor, std::size_t maxBytes, const Deadline& deadline) {
    Bytes received;
    Buffer buffer;
    while (received.size() < maxBytes) {
        if (!readyInTime(descriptor, POLLIN, deadline)) {
            if (received.empty()) return timedOut();
            break;
        }
        const ssize_t count = ::recv(descriptor, buffer.data(), buffer.size(), 0);
        if (count < 0 && shouldRetry()) continue;
        if (count < 0 && received.empty()) return failure("recv");
        if (count <= 0) break;
        append(received, ByteView(buffer.data(), static_cast<std::size_t>(count)));
    }
    return received;
}

} // namespace

sockaddr_in socketAddress(IPv4Address address, std::uint16_t port) {
    return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(address.value)}};
}

IPv4Address addressOf(const sockaddr_in& address) {
    return IPv4Address(ntohl(address.sin_addr.s_addr));
}

std::optional<sockaddr_un> unixAddress(std::string_view path) {
    // What macOS has room for; one limit keeps a path valid on every system.
    constexpr std::size_t longestPath = 103;
    if (path.size() > longestPath) return std::nullopt;
    sockaddr_un address{.sun_family = AF_UNIX};
    path.copy(address.sun_path, path.size());
    return address;
}

bool bindToInterface(int descriptor, const std::string& name) {
    // The option takes an empty name for "any interface", and cuts a long one short.
    if (name.empty() || name.size() >= IFNAMSIZ) {
        errno = ENODEV;
        return false;
    }
    return ::setsockopt(descriptor, SOL_SOCKET, SO_BINDTODEVICE, name.data(), static_cast<socklen_t>(name.size())) == 0;
}

Result<FileDescriptor> open(int type, const InterfaceName& interface, int protocol) {
    FileDescriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
    if (!socket) return failure("socket");
    if (interface && !bindToInterface(socket.get(), *interface)) return failure("IP_BOUND_IF " + *interface);
    return socket;
}

bool waitReadable(int descriptor, Seconds timeout) {
    return DescriptorIO::wait(descriptor, POLLIN, Deadline(timeout));
}

Result<Bytes> udpExchange(IPv4Address server, std::uint16_t port, ByteView payload, Seconds timeout,
                          const InterfaceName& interface, std::optional<IPv4Address> sourceAddress,
                          const std::function<bool(ByteView)>& accept) {
    const auto socket = open(SOCK_DGRAM, interface);
    if (!socket) return tl::unexpected(socket.error());
    const int descriptor = socket->get();
    if (sourceAddress && !attach(::bind, descriptor, *sourceAddress, 0)) {
        return failure("bind " + sourceAddress->description());
    }
    if (!attach(::connect, descriptor, server, port)) return failure("connect " + server.description());
    if (::send(descriptor, payload.data(), payload.size(), 0) != std::ssize(payload)) return failure("send");

    const Deadline deadline(timeout);
    Buffer buffer;
    while (readyInTime(descriptor, POLLIN, deadline)) {
        const ssize_t count = ::recv(descriptor, buffer.data(), buffer.size(), 0);
        if (count < 0 && shouldRetry()) continue;
        if (count < 0) return failure("recv");
        const ByteView reply(buffer.data(), static_cast<std::size_t>(count));
        if (accept(reply)) return Bytes(reply.begin(), reply.end());
    }
    return timedOut();
}

Result<FileDescriptor> openTCP(IPv4Address address, std::uint16_t port, Seconds timeout,
                               const InterfaceName& interface) {
    auto socket = open(SOCK_STREAM, interface);
    if (!socket || attach(::connect, socket->get(), address, port)) return socket;
    if (errno != EINPROGRESS) return failure("connect");
    if (!DescriptorIO::wait(socket->get(), POLLOUT, Deadline(timeout))) return timedOut();

    int pendingError = 0;
    socklen_t size = sizeof pendingError;
    if (::getsockopt(socket->get(), SOL_SOCKET, SO_ERROR, &pendingError, &size) != 0) return failure("connect");
    if (pendingError != 0) return failure("connect", pendingError);
    return socket;
}

Result<void> tcpConnect(IPv4Address address, std::uint16_t port, Seconds timeout, const InterfaceName& interface) {
    if (const auto socket = openTCP(address, port, timeout, interface); !socket) return tl::unexpected(socket.error());
    return {};
}

Result<void> sendAll(int descriptor, ByteView bytes, Seconds timeout) {
    const Deadline deadline(timeout);
    while (!bytes.empty()) {
        if (!readyInTime(descriptor, POLLOUT, deadline)) return timedOut();
        const ssize_t count = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && !shouldRetry()) return failure("send");
        if (count > 0) bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

Result<Bytes> tcpExchange(IPv4Address address, std::uint16_t port, ByteView request, Seconds timeout,
                          const InterfaceName& interface, std::size_t maxBytes) {
    const Deadline deadline(timeout);
    const auto socket = openTCP(address, port, timeout, interface);
    if (!socket) return tl::unexpected(socket.error());
    if (const auto sent = sendAll(socket->get(), request, deadline.remaining()); !sent) {
        return tl::unexpected(sent.error());
    }
    return receiveStream(socket->get(), maxBytes, deadline);
}

} // namespace nimbrel::Sockets
