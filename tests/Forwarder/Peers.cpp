/*
 * Plays both ends of a DNS conversation and gives up, with nothing or an exception, when the other
 * side stays silent. A connection's framed flag decides whether messages carry a two-byte length:
 * set for TCP, also on streams from Upstream::accept, and clear for UDP. Upstream receives through
 * one ListeningSockets, so a query that one of its methods takes is gone for the others.
 */
#include "Peers.h"

#include <sys/fsuid.h>
#include <sys/socket.h>

#include "Forwarder/StreamFraming.h"
#include "Platform/Sockets.h"

namespace nimbrel::test {

namespace {

constexpr Seconds patience = 20;

// One deadline covers the whole read, so bytes that trickle in do not extend it. What came before
// a failure or an early end of the stream is dropped.
std::optional<Bytes> readExact(int stream, std::size_t count, const Deadline& deadline) {
    Bytes bytes(count);
    for (std::size_t filled = 0; filled < count;) {
        if (deadline.expired() || !Sockets::waitReadable(stream, deadline.remaining())) return std::nullopt;
        // Of 5 bytes, a first call may bring 2; the next asks for 3 from index 2. If nothing is
        // there after all, EAGAIN leads back to the deadline instead of blocking.
        ssize_t received = ::recv(stream, &bytes[filled], count - filled, MSG_DONTWAIT);
        if (received > 0) {
            filled += static_cast<std::size_t>(received);
        } else if (received == 0 || (errno != EINTR && errno != EAGAIN)) {
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace

Connection Connection::udp(IPv4Address address, std::uint16_t port) {
    FileDescriptor socket = Sockets::open(SOCK_DGRAM, std::nullopt).value();
    sockaddr_in peer = Sockets::socketAddress(address, port);
    // Once connected, the socket sends without an address and receives datagrams from this peer
    // alone.
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    return {std::move(socket), false};
}

Connection Connection::udpOf(uid_t owner, IPv4Address address, std::uint16_t port) {
    // A socket belongs to the file system user of the thread that makes it, which no other thread shares.
    ::setfsuid(owner);
    Connection made = udp(address, port);
    ::setfsuid(::geteuid());
    return made;
}

Connection Connection::tcp(IPv4Address address, std::uint16_t port) {
    return {Sockets::openTCP(address, port, patience, std::nullopt).value(), true};
}

void Connection::send(ByteView message) const {
    if (framed) {
        sendRaw(StreamFraming::frame(message));
    } else {
        sendRaw(message);
    }
}

void Connection::sendRaw(ByteView bytes) const {
    ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::optional<Bytes> Connection::receive(Seconds limit) const {
    if (framed) {
        auto prefix = readExact(socket.get(), 2, Deadline(limit));
        std::size_t length = prefix ? DNSMessage::read16(*prefix, 0) : 0;
        // A missing prefix counts as length 0. A length too short for a DNS header, such as 5,
        // gives nothing without reading on. Prefix and body each get the full limit.
        return length >= DNSMessage::headerSize ? readExact(socket.get(), length, Deadline(limit)) : std::nullopt;
    }
    ListeningSockets::Buffer buffer;
    ssize_t size =
        Sockets::waitReadable(socket.get(), limit) ? ::recv(socket.get(), buffer.data(), buffer.size(), 0) : -1;
    return size < 0 ? std::nullopt : std::optional(Bytes(buffer.begin(), buffer.begin() + size));
}

bool Connection::getsClosed() const {
    char byte = 0;
    return Sockets::waitReadable(socket.get(), patience) && ::recv(socket.get(), &byte, 1, 0) <= 0;
}

Upstream::Upstream(IPv4Address local, std::uint16_t port) : address(local) {
    auto bound = ListeningSockets::bind(local, port, 8);
    for (int retry = 0; !bound && retry < 5; ++retry) bound = ListeningSockets::bind(local, port, 8);
    // Throws when all six tries to bind have failed.
    sockets = std::move(bound.value());
}

Upstream::Asked Upstream::next() {
    ListeningSockets::Buffer buffer;
    for (Deadline deadline(patience); !deadline.expired();) {
        if (auto got = sockets->receive(buffer)) return {Bytes(got->message.begin(), got->message.end()), got->sender};
    }
    throw std::runtime_error("no query reached " + address.description());
}

Connection Upstream::accept() {
    for (Deadline deadline(patience); !deadline.expired();) {
        if (FileDescriptor stream = sockets->accept().stream) return {std::move(stream), true};
    }
    throw std::runtime_error("nobody connected to " + address.description());
}

Bytes Upstream::answerNext(const std::vector<DNSMessage::Record>& answers, std::uint8_t rcode) {
    Asked asked = next();
    Bytes reply = dnsReply(asked.query, answers, rcode);
    send(asked, reply);
    return reply;
}

void Upstream::serve(const std::vector<DNSMessage::Record>& answers) {
    for (ListeningSockets::Buffer buffer; sockets->isOpen();) {
        if (auto got = sockets->receive(buffer)) {
            sockets->send(std::array{ListeningSockets::Reply{dnsReply(got->message, answers), got->sender}});
        }
    }
}

bool Upstream::isIdle() {
    // The marker queues behind whatever is already waiting, so getting it back first shows that
    // nothing was. Otherwise the waiting query has been taken, and the marker is still to be
    // received.
    const Bytes marker{0};
    Connection::udp(address, port()).send(marker);
    return next().query == marker;
}

} // namespace nimbrel::test
