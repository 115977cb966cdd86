#pragma once

// The two ends of a forwarded query, on real sockets. A test plays both in turn, so it needs no thread of its own and
// waits for nothing but the forwarder.

#include "Base/Date.h"
#include "Forwarder/ListeningSockets.h"
#include "support/DNS/Messages.h"

namespace nimbrel::test {

/// One end of a DNS conversation over UDP or TCP.
class Connection {
public:
    static Connection udp(IPv4Address address, std::uint16_t port);
    /// From a socket of another user; only root may make one.
    static Connection udpOf(uid_t owner, IPv4Address address, std::uint16_t port);
    static Connection tcp(IPv4Address address, std::uint16_t port);
    Connection(FileDescriptor connected, bool isStream) : socket(std::move(connected)), framed(isStream) {}

    void send(ByteView message) const;
    /// Without a frame around it.
    void sendRaw(ByteView bytes) const;
    /// Nothing when the other end closes, or stays silent for the limit.
    std::optional<Bytes> receive(Seconds limit = 20) const;
    /// Waits until the other end has closed the stream; false when it sends something or keeps it open.
    bool getsClosed() const;

private:
    FileDescriptor socket;
    bool framed;
};

/// An upstream server that does only what the test tells it.
class Upstream {
public:
    struct Asked {
        Bytes query;
        sockaddr_in sender;
    };

    explicit Upstream(IPv4Address local, std::uint16_t port = 0);

    std::uint16_t port() const { return sockets->port(); }
    /// Both throw when nothing comes.
    Asked next();
    Connection accept();
    void send(const Asked& asked, ByteView reply) {
        sockets->send(std::array{ListeningSockets::Reply{Bytes(reply.begin(), reply.end()), asked.sender}});
    }
    /// Answers the next query, and gives what it sent.
    Bytes answerNext(const std::vector<DNSMessage::Record>& answers = {}, std::uint8_t rcode = 0);
    /// Answers every query until `close`.
    void serve(const std::vector<DNSMessage::Record>& answers);
    /// Whether no datagram is waiting.
    bool isIdle();
    void close() { sockets->close(); }

    const IPv4Address address;

private:
    std::unique_ptr<ListeningSockets> sockets;
};

} // namespace nimbrel::test
