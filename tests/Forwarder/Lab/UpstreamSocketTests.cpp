// What needs a network of its own: the system's choice of ports for the forwarder's upstream sockets.

#include <gmock/gmock.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "Base/Clock.h"
#include "Base/ScopeExit.h"
#include "Base/Text.h"
#include "Forwarder/DNSForwarder.h"
#include "Forwarder/DNSQuery.h"
#include "Forwarder/ListeningSockets.h"
#include "Forwarder/UpstreamExchange.h"
#include "Platform/Sockets.h"
#include "support/DNS/Messages.h"
#include "support/Lab/Lab.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

constexpr std::uint16_t listenPort = 5300;
constexpr IPv4Address upstreamAddress(127, 0, 0, 2);
/// Those that ask upstream make the forwarder open sockets; the others are answered by the forwarder itself, often.
constexpr int forwardedClients = 3;
constexpr int clients = 8;
constexpr Seconds loadTime = 4;

/// Queries one after another for a while; gives how many got no reply within a limit far above a normal one.
int unansweredQueries(int client) {
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local = Sockets::socketAddress({127, 0, 0, 1}, static_cast<std::uint16_t>(7000 + client));
    sockaddr_in forwarder = Sockets::socketAddress({127, 0, 0, 1}, listenPort);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;
    int unanswered = 0;
    Deadline end(loadTime);
    for (std::uint16_t id = 0; !end.expired(); ++id) {
        Bytes query = DNSMessage::encodeQuery(
            id, client < forwardedClients ? "www.example.com" : DNSQuery::selfTestName, DNSMessage::typeA, 512);
        ::sendto(socket.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&forwarder),
                 sizeof forwarder);
        std::array<std::uint8_t, 512> reply{};
        bool answered = false;
        while (!answered && Sockets::waitReadable(socket.get(), 0.5)) {
            ssize_t size = ::recv(socket.get(), reply.data(), reply.size(), 0);
            answered = size >= 2 && reply[0] == id >> 8 && reply[1] == (id & 0xFF);
        }
        if (!answered) ++unanswered;
    }
    return unanswered;
}

// The kernel finds a UDP socket in a table slot chosen by its address and port, the port in the low bits. A
// socket that a forwarder's query opens starts in the slot of the wildcard address and its port; when those
// ports are the listening port plus multiples of the table's size, it shares the slot of a forwarder that
// listens on every address, which then must never miss a datagram meanwhile.
TEST(ForwarderInLab, MissesNoQueryWhileItsUpstreamSocketsComeAndGo) {
    // Negative in a network namespace that shares the machine's table.
    auto entries = Text::parseInteger(shell("cat /proc/sys/net/ipv4/udp_hash_entries"));
    if (!entries || *entries == 0) GTEST_SKIP() << "no table size to aim at";
    auto slots = std::abs(*entries);
    std::vector<int> ports;
    for (int port = listenPort + slots; port <= 60999; port += slots) ports.push_back(port);
    if (ports.size() < 2) GTEST_SKIP() << "no ports that share the listening socket's slot";
    std::string reserved;
    for (std::size_t index = 0; index + 1 < ports.size(); ++index)
        reserved += fmt::format("{}{}-{}", index == 0 ? "" : ",", ports[index] + 1, ports[index + 1] - 1);
    shell(fmt::format("sysctl -qw net.ipv4.ip_local_port_range='{} {}' net.ipv4.ip_local_reserved_ports='{}'",
                      ports.front(), ports.back(), reserved));

    auto upstream = ListeningSockets::bind(upstreamAddress, 53, 1);
    ASSERT_TRUE(upstream);
    std::jthread server([&sockets = **upstream] {
        for (ListeningSockets::Buffer buffer; sockets.isOpen();) {
            if (auto got = sockets.receive(buffer)) {
                sockets.send(std::array{ListeningSockets::Reply{dnsReply(got->message), got->sender}});
            }
        }
    });
    ScopeExit closeUpstream([&] { (*upstream)->close(); });
    DNSForwarder forwarder(listenPort, IPv4Address(0, 0, 0, 0), {}, LoopbackUpstream::allowed);
    forwarder.setUpstream(DNSUpstream{{upstreamAddress}, "", 53});
    ASSERT_EQ(forwarder.start(), std::nullopt);

    std::vector<std::future<int>> load;
    for (int client = 0; client < clients; ++client)
        load.push_back(std::async(std::launch::async, unansweredQueries, client));
    for (auto& unanswered : load) EXPECT_EQ(unanswered.get(), 0);
}

// Where the system has a single port, a query that has just been answered may still hold it when the client's next
// query comes. That query waits for the port rather than skip its first server.
TEST(ForwarderInLab, WaitsForThePortOfAnAnsweredQuery) {
    shell("sysctl -qw net.ipv4.ip_local_port_range='40000 40000'");
    UpstreamSockets::PortsBeingReleased portsBeingReleased{0};
    UpstreamSockets sockets(portsBeingReleased);
    auto answered = sockets.open("");
    ASSERT_TRUE(answered);
    sockaddr_in server = Sockets::socketAddress(upstreamAddress, 53);
    ASSERT_EQ(::sendto(answered->get(), "?", 1, 0, reinterpret_cast<sockaddr*>(&server), sizeof server), 1);

    std::optional<UpstreamSockets::PortRelease> releasing(std::in_place, sockets);
    std::jthread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sockaddr none{.sa_family = AF_UNSPEC};
        ::connect(answered->get(), &none, sizeof none);
        releasing.reset();
    });
    auto query = DNSQuery::parse(dnsQuery("a.example"));
    ASSERT_TRUE(query);
    DNSUpstream upstream{{upstreamAddress}, "", 53};
    constexpr DNSForwarderTiming timing{.secondQuery = 30, .repeatAll = 60, .deadline = 90};
    StagedUDPExchange exchange(*query, upstream, timing, sockets);
    EXPECT_EQ(exchange.sockets().size(), 1U);
    EXPECT_LT(exchange.nextTime() - Clock::system().uptime(), timing.secondQuery + 1);
}

// A socket made ahead for the next query keeps the interface that it was bound to, and an interface that comes
// again under the same name is another one to the system.
TEST(ForwarderInLab, AsksThroughAnInterfaceThatCameAgainUnderItsName) {
    auto addInterface = [] {
        shell("ip tuntap add relay0 mode tun && ip addr add 10.77.0.1/24 dev relay0 && ip link set relay0 up");
    };
    addInterface();
    UpstreamSockets sockets;
    ASSERT_TRUE(sockets.open("relay0"));
    sockets.prepare();
    shell("ip link del relay0");
    addInterface();

    auto query = DNSQuery::parse(dnsQuery("a.example"));
    ASSERT_TRUE(query);
    DNSUpstream upstream{{IPv4Address(10, 77, 0, 2), IPv4Address(10, 77, 0, 3)}, "relay0", 53};
    constexpr DNSForwarderTiming timing{.secondQuery = 30, .repeatAll = 60, .deadline = 90};
    StagedUDPExchange exchange(*query, upstream, timing, sockets);
    // The first server is asked, and the second waits for its turn.
    EXPECT_EQ(exchange.sockets().size(), 1U);
    EXPECT_LT(exchange.nextTime() - Clock::system().uptime(), timing.secondQuery + 1);
}

// A finished query's socket serves the next one. Releasing its port also undid its binding to the interface, and
// what came for the old port, even a reply that would match the next query, must not be there for it.
TEST(ForwarderInLab, ReusesAnAnsweredQuerysSocketThroughItsInterfaceWithoutItsPortOrWhatCameForIt) {
    auto server = ListeningSockets::bind(upstreamAddress, 53, 1);
    ASSERT_TRUE(server);
    auto query = DNSQuery::parse(dnsQuery("a.example"));
    ASSERT_TRUE(query);
    DNSUpstream upstream{{upstreamAddress}, "lo", 53};
    constexpr DNSForwarderTiming timing{.secondQuery = 30, .repeatAll = 60, .deadline = 90};
    UpstreamSockets sockets;
    std::optional<StagedUDPExchange> answered(std::in_place, *query, upstream, timing, sockets);
    int socket = answered->sockets().at(0);
    ListeningSockets::Buffer buffer;
    auto asked = (*server)->receive(buffer);
    ASSERT_TRUE(asked);
    (*server)->send(std::array{ListeningSockets::Reply{dnsReply(query->message()), asked->sender}});
    ASSERT_TRUE(Sockets::waitReadable(socket, 5));
    answered->releasePorts();
    answered.reset();

    auto reused = sockets.takeReady("lo");
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->get(), socket);
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize), 0);
    EXPECT_EQ(local.sin_port, 0);
    std::array<char, 16> interface{};
    socklen_t interfaceSize = interface.size();
    ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, interface.data(), &interfaceSize), 0);
    EXPECT_STREQ(interface.data(), "lo");
    EXPECT_LT(::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT), 0);
}

} // namespace
} // namespace nimbrel::test
