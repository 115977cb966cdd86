#include "Forwarder/ListeningSockets.h"

#include <sys/socket.h>

#include <mutex>

#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

template <class Value>
bool setOption(const FileDescriptor& socket, int option, Value value) {
    return ::setsockopt(socket.get(), SOL_SOCKET, option, &value, sizeof value) == 0;
}

/// Leaves the port that the system chose in `local`.
bool bindTo(const FileDescriptor& socket, sockaddr_in& local) {
    auto* address = reinterpret_cast<sockaddr*>(&local);
    socklen_t size = sizeof local;
    return setOption(socket, SO_RCVTIMEO, timeval{.tv_sec = 1}) && ::bind(socket.get(), address, size) == 0 &&
           ::getsockname(socket.get(), address, &size) == 0;
}

} // namespace

tl::expected<std::unique_ptr<ListeningSockets>, std::string> ListeningSockets::bind(IPv4Address address,
                                                                                    std::uint16_t port, int backlog) {
    sockaddr_in local = Sockets::socketAddress(address, port);
    // No SO_REUSEADDR here: on UDP it would let a second program bind the port and take the queries.
    FileDescriptor datagrams(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!datagrams || !bindTo(datagrams, local)) return tl::unexpected(errorText(errno));

    FileDescriptor streams(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!streams || !setOption(streams, SO_REUSEADDR, 1) || !bindTo(streams, local) ||
        ::listen(streams.get(), backlog) != 0) {
        return tl::unexpected(errorText(errno));
    }
    return std::make_unique<ListeningSockets>(std::move(datagrams), std::move(streams), ntohs(local.sin_port));
}

ListeningSockets::ListeningSockets(FileDescriptor datagrams, FileDescriptor streams, std::uint16_t port)
    : udp(std::move(datagrams)), tcp(std::move(streams)), boundPort(port) {}

std::optional<ListeningSockets::Datagram> ListeningSockets::receive(Buffer& buffer) {
    std::shared_lock guard(inUse);
    if (!open) return std::nullopt;
    sockaddr_in sender{};
    socklen_t senderSize = sizeof sender;
    ssize_t size =
        ::recvfrom(udp.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (size < 0 || !open) return std::nullopt;
    return Datagram{ByteView(buffer).first(static_cast<std::size_t>(size)), sender};
}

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

FileDescriptor ListeningSockets::accept() {
    std::shared_lock guard(inUse);
    return FileDescriptor(open ? ::accept4(tcp.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1);
}

void ListeningSockets::send(ByteView message, const sockaddr_in& client) {
    std::shared_lock guard(inUse);
    if (!open) return;
    ::sendto(udp.get(), message.data(), message.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&client),
             sizeof client);
}

void ListeningSockets::close() {
    if (!open.exchange(false)) return;
    // This wakes the waiting threads; where it does not, their time limit does.
    ::shutdown(udp.get(), SHUT_RD);
    ::shutdown(tcp.get(), SHUT_RD);
    std::lock_guard guard(inUse);
    udp.reset();
    tcp.reset();
}

} // namespace nimbrel
