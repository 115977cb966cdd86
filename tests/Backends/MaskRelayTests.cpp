#include <gtest/gtest.h>
#include <sys/socket.h>

#include "Backends/WireGuardMaskRelay.h"
#include "Platform/Sockets.h"

namespace nimbrel::test {
namespace {

constexpr IPv4Address loopback(127, 0, 0, 1);
const std::string initiation(148, '\1');

class Station {
public:
    Station() {
        sockaddr_in own = Sockets::socketAddress(loopback, 0);
        socklen_t length = sizeof own;
        EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&own), length), 0);
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&own), &length);
        port = ntohs(own.sin_port);
    }

    void send(const std::string& datagram, std::uint16_t to) const {
        sockaddr_in receiver = Sockets::socketAddress(loopback, to);
        ::sendto(socket.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&receiver),
                 sizeof receiver);
    }

    std::string receive() {
        if (!Sockets::waitReadable(socket.get(), 10)) return "nothing came";
        std::string datagram(UINT16_MAX, 0);
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        datagram.resize(::recvfrom(socket.get(), datagram.data(), datagram.size(), 0,
                                   reinterpret_cast<sockaddr*>(&sender), &length));
        lastSender = ntohs(sender.sin_port);
        return datagram;
    }

    std::uint16_t port = 0;
    std::uint16_t lastSender = 0;

private:
    FileDescriptor socket = Sockets::open(SOCK_DGRAM, std::nullopt).value();
};

// Loopback keeps the order of datagrams, so what was dropped is shown by what comes next.
TEST(WireGuardMaskRelay, PassesDatagramsUnchangedAndOnlyFromThoseItServes) {
    for (bool locked : {true, false}) {
        Station peer, server, stranger;
        WireGuardMaskRelay relay;
        relay.lockToFirstPeer = locked;
        std::uint16_t port = relay.start(loopback, server.port);
        const std::string large(9000, '\4');
        peer.send(large, port);
        EXPECT_EQ(server.receive(), large);
        stranger.send("forged", server.lastSender);
        server.send("reply", server.lastSender);
        EXPECT_EQ(peer.receive(), "reply");

        stranger.send("intruding", port);
        peer.send("second", port);
        EXPECT_EQ(server.receive(), locked ? "second" : "intruding");
    }
}

TEST(WireGuardMaskRelay, MovesToANewSocketOnlyAfterAnUnansweredInitiation) {
    for (bool rebinds : {true, false}) {
        Station peer, server;
        WireGuardMaskRelay relay;
        relay.rebindsOnRetry = rebinds;
        std::uint16_t port = relay.start(loopback, server.port);
        auto initiate = [&] {
            peer.send(initiation, port);
            EXPECT_EQ(server.receive(), initiation);
            return server.lastSender;
        };
        std::uint16_t first = initiate();
        std::uint16_t second = initiate();
        EXPECT_EQ(second != first, rebinds);

        server.send("response", second);
        EXPECT_EQ(peer.receive(), "response");
        EXPECT_EQ(initiate(), second);
    }
}

} // namespace
} // namespace nimbrel::test
