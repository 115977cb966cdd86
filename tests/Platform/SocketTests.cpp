/*
 * Runs the DNS client, the stream exchange, the external address lookup and the interface queries
 * over real sockets on the loopback interface. A Peer plays the server: it binds a free port, is
 * told how many clients to serve and how to reply, and works on its own thread while the test
 * calls the client code with that port. A Peer given no replies stands for a silent server, and
 * one already destroyed leaves a closed port.
 */
#include <gmock/gmock.h>

#include <sys/socket.h>
#include <thread>
#include "Base/Clock.h"
#include "Platform/DNSClient.h"
#include "Platform/ExternalIP.h"
#include "Platform/InterfaceAddresses.h"
#include "Platform/SystemResolver.h"
#include "support/DNS/Messages.h"
#include "support/SignalPest.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using Status = DNSLookup::Status;

constexpr IPv4Address localhost(127, 0, 0, 1);
// The limit for things that should happen, reached in full only if something goes wrong. The
// shorter limit below is for waits that are meant to run out.
constexpr Seconds patience = 20;
constexpr Seconds brief = 0.1;

/// A socket on a free loopback port, which may serve a number of clients on a thread of its own.
class Peer {
public:
    // Port 0 lets the kernel choose a free port, and getsockname then reads it back in network
    // byte order. A stream socket listens from construction on, so clients can connect before the
    // serving thread accepts them.
    explicit Peer(int type) : socket(Sockets::open(type, std::nullopt).value()) {
        sockaddr_in place = Sockets::socketAddress(localhost, 0);
        socklen_t size = sizeof place;
        EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&place), size), 0);
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&place), &size);
        port = ntohs(place.sin_port);
        if (type == SOCK_STREAM) ::listen(socket.get(), 8);
    }

    // One query may bring several replies, which go back to its sender in the order given. This is
    // how a test puts stray datagrams ahead of the real answer.
    void answerDatagrams(int count, std::function<std::vector<Bytes>(ByteView)> replies) {
        serve(count, [this, replies] {
            std::uint8_t query[512];
            sockaddr client{};
            socklen_t size = sizeof client;
            const auto length =
                static_cast<std::size_t>(::recvfrom(socket.get(), query, sizeof query, 0, &client, &size));
            for (const Bytes& reply : replies({query, length}))
                ::sendto(socket.get(), reply.data(), reply.size(), 0, &client, size);
        });
    }

    // The request is read with a single recv, so it must arrive in one piece of at most 512 bytes.
    // With hangsUp false the connection stays open in its member after the reply, and the client
    // sees no end of the stream.
    void answerStreams(int count, std::function<std::string(std::string_view)> reply, bool hangsUp = true) {
        serve(count, [=, this] {
            connection.reset(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            char request[512];
            const auto length = static_cast<std::size_t>(::recv(connection.get(), request, sizeof request, 0));
            // The result is ignored because a client may rightly stop reading early, as the one
            // with a size limit does.
            std::ignore = Sockets::sendAll(connection.get(), asBytes(reply({request, length})), patience);
            if (hangsUp) connection.reset();
        });
    }

    std::uint16_t port = 0;

private:
    void serve(int count, std::function<void()> once) {
        // The callback is captured by value, since the thread outlives this call. If an expected
        // client does not come, the wait ends after the time limit and so does the loop.
        thread = std::jthread([=, this] {
            for (int served = 0; served < count && Sockets::waitReadable(socket.get(), patience); ++served) once();
        });
    }

    FileDescriptor socket;
    FileDescriptor connection;
    // Declared last so that it is destroyed first: its destructor joins the thread before the
    // descriptors which that thread uses are closed.
    std::jthread thread;
};

Sockets::Result<Bytes> exchange(const Peer& peer, Seconds timeout, std::size_t maxBytes = 1000) {
    return Sockets::tcpExchange(localhost, peer.port, asBytes("ping"), timeout, "lo", maxBytes);
}

TEST(DNSClient, SkipsStrayDatagramsAndReadsTheAnswer) {
    Peer server(SOCK_DGRAM);
    server.answerDatagrams(1, [](ByteView query) {
        // A complete reply with another address, but one bit of the query id in its first two
        // bytes is flipped, so it belongs to no query of this client. The single byte sent before
        // it is too short to be a reply at all.
        Bytes stray = dnsReply(query, {addressRecord("a.example", "6.6.6.6")});
        stray[1] ^= 1;
        return std::vector<Bytes>{Bytes{query[0]}, stray,
                                  dnsReply(query, {addressRecord("a.example", "10.0.0.7", 90)})};
    });
    EXPECT_EQ(DNSClient::lookupA("a.example", localhost, server.port, patience, "lo", ip("127.0.0.5")),
              (DNSLookup{"a.example", localhost, Status::ok, {ip("10.0.0.7")}, 90}));
}

TEST(DNSClient, TellsTheKindsOfBadAnswerApart) {
    struct Case {
        void (*spoil)(Bytes&);
        Status status;
        std::optional<std::string> detail;
    };
    // In a DNS header the low four bits of byte 3 are the response code: 3 means that the name
    // does not exist, 2 a server failure. In byte 2, the bit 0x02 marks a truncated message and
    // 0x80 marks a response, so clearing the latter turns the reply into a query. An untouched
    // reply has no records and is a valid answer without addresses.
    const Case cases[] = {
        {[](Bytes&) {}, Status::noAddresses},
        {[](Bytes& reply) { reply[3] |= 3; }, Status::nxdomain},
        {[](Bytes& reply) { reply[3] |= 2; }, Status::serverFailure, "rcode 2"},
        {[](Bytes& reply) { reply[2] |= 2; }, Status::serverFailure, "ответ DNS обрезан (TC)"},
        {[](Bytes& reply) { reply[2] &= 0x7F; }, Status::networkError, "неразборчивый ответ DNS"},
        {[](Bytes& reply) { reply.resize(5); }, Status::networkError, "неразборчивый ответ DNS"},
    };
    for (const Case& each : cases) {
        Peer server(SOCK_DGRAM);
        // Capturing by reference is sound here because the server is destroyed, and its thread
        // joined, before the loop moves on to the next case.
        server.answerDatagrams(1, [&](ByteView query) {
            Bytes reply = dnsReply(query);
            each.spoil(reply);
            return std::vector<Bytes>{reply};
        });
        const DNSLookup lookup = DNSClient::lookupA("a.example", localhost, server.port, patience);
        EXPECT_EQ(lookup.status, each.status);
        EXPECT_EQ(lookup.detail, each.detail);
    }
}

TEST(DNSClient, TellsSilenceFromRefusalAndFromAMissingInterface) {
    const auto outcome = [](std::uint16_t port, Seconds timeout, const Sockets::InterfaceName& interface) {
        const DNSLookup lookup = DNSClient::lookupA("a.example", localhost, port, timeout, interface);
        return std::pair(lookup.status, lookup.detail.value_or(""));
    };
    const Peer silent(SOCK_DGRAM);
    // The temporary Peer is gone at the end of this statement, leaving a port on which nothing
    // listens. The query to it is refused at once, so the long limit is not used up.
    const std::uint16_t closed = Peer(SOCK_DGRAM).port;
    EXPECT_EQ(outcome(silent.port, brief, "lo"), std::pair(Status::timeout, "timeout: " + errorText(ETIMEDOUT)));
    EXPECT_EQ(outcome(closed, patience, "lo"), std::pair(Status::networkError, "recv: " + errorText(ECONNREFUSED)));
    // An empty name counts as an interface that does not exist, not as leave to use any interface.
    for (std::string name : {"nowhere0", ""}) {
        EXPECT_EQ(outcome(silent.port, brief, name),
                  std::pair(Status::networkError, "IP_BOUND_IF " + name + ": " + errorText(ENODEV)));
    }
}

TEST(Sockets, AStreamExchangeKeepsWhatCame) {
    Peer closing(SOCK_STREAM);
    closing.answerStreams(1, [](std::string_view request) { return std::string(request) + "!"; });
    EXPECT_EQ(asText(exchange(closing, patience).value()), "ping!");

    Peer stalling(SOCK_STREAM);
    // The peer keeps the connection open after its reply, so the exchange ends by its time limit.
    // It then returns the part that came instead of an error.
    stalling.answerStreams(1, [](std::string_view) { return "half"; }, false);
    EXPECT_EQ(asText(exchange(stalling, 0.5).value()), "half");

    Peer flooding(SOCK_STREAM);
    flooding.answerStreams(1, [](std::string_view) { return std::string(100000, 'x'); });
    // Reading stops once the limit of 5000 is reached, but the last read may go past it, hence a
    // range instead of an exact size.
    EXPECT_THAT(exchange(flooding, patience, 5000).value().size(),
                testing::AllOf(testing::Ge(5000U), testing::Lt(10000U)));

    // The kernel completes the connection though nobody accepts it. A time limit that passes with
    // nothing received is an error, unlike the partial reply above.
    EXPECT_EQ(exchange(Peer(SOCK_STREAM), brief).error(), (Sockets::Failure{"timeout", ETIMEDOUT}));
    const std::uint16_t closed = Peer(SOCK_STREAM).port;
    EXPECT_EQ(Sockets::tcpConnect(localhost, closed, patience, std::nullopt).error(),
              (Sockets::Failure{"connect", ECONNREFUSED}));
}

TEST(Sockets, SignalsNeitherShortenNorRestartATimeLimit) {
    const SignalPest pest(patience);
    // Started before the wait, so it has expired afterwards only if the wait lasted its full time.
    // A wait cut short by a signal would return too early.
    const Deadline limit(brief);
    EXPECT_FALSE(Sockets::waitReadable(Sockets::open(SOCK_DGRAM, std::nullopt).value().get(), brief));
    EXPECT_TRUE(limit.expired());
    // The signals must still be coming, or a wait that began again at each one might have ended
    // merely because they stopped.
    EXPECT_TRUE(pest.isPestering());
}

// With its terminating zero the path takes 104 bytes, fewer than the 108 that Linux has room for.
// A longer path gives a failure and is not cut short.
TEST(Sockets, AUnixPathHasAtMost103Bytes) {
    const std::string path(103, 'p');
    EXPECT_EQ(Sockets::unixAddress(path).value().sun_path, path);
    EXPECT_FALSE(Sockets::unixAddress(path + "p"));
}

TEST(ExternalIP, GoesOnToTheNextServiceUntilOneTellsTheAddress) {
    Peer dns(SOCK_DGRAM);
    // The three answers are all for the second lookup, one for each service. The first lookup must
    // use none of them: it asks the first two servers only, and localhost is its third. No record
    // names unknown.example, so that service is passed over before any connection.
    dns.answerDatagrams(3, [](ByteView query) {
        return std::vector<Bytes>{dnsReply(
            query, {addressRecord("broken.example", "127.0.0.1"), addressRecord("good.example", "127.0.0.1")})};
    });
    Peer web(SOCK_STREAM);
    web.answerStreams(2, [](std::string_view request) {
        // Compares the whole request, so a changed header or path would also get the 503. The
        // address in the body of that reply must not be taken.
        const bool isExpected = request ==
                                "GET /ip HTTP/1.1\r\nHost: good.example\r\nUser-Agent: Nimbrel\r\n"
                                "Accept: text/plain\r\nConnection: close\r\n\r\n";
        return isExpected ? "HTTP/1.1 200 OK\r\n\r\n203.0.113.9\n" : "HTTP/1.1 503 Busy\r\n\r\n6.6.6.6";
    });
    const std::vector<ExternalIP::Service> services{
        {"unknown.example", "/", web.port}, {"broken.example", "/", web.port}, {"good.example", "/ip", web.port}};
    const IPv4Address refusing(127, 0, 0, 2);
    EXPECT_EQ(ExternalIP::lookup("lo", {refusing, refusing, localhost}, patience, services, dns.port), std::nullopt);
    EXPECT_EQ(ExternalIP::lookup("lo", {refusing, localhost}, patience, services, dns.port), ip("203.0.113.9"));
}

TEST(ExternalIP, TakesAnAddressOnlyFromTheBodyOfASuccess) {
    // The body is searched line by line, which lets the address be found between the size lines of
    // a chunked body. The address in the Via header comes before the blank line and does not
    // count.
    EXPECT_EQ(ExternalIP::parseResponse("HTTP/1.0  200\r\nVia: 6.6.6.6\r\n\r\n\n c\r\n1.2.3.4\r\n0\r\n"),
              ip("1.2.3.4"));
    // Refused in turn: another protocol version, a redirect, headers without a closing blank line,
    // a missing status code, and an address that does not fill its line.
    for (auto response :
         {"HTTP/2 200\r\n\r\n1.2.3.4", "HTTP/1.1 301 Moved\r\n\r\n1.2.3.4", "HTTP/1.1 200 OK\r\n1.2.3.4",
          "HTTP/1.1\r\n\r\n1.2.3.4", "HTTP/1.1 200 OK\r\n\r\n<p>1.2.3.4</p>"}) {
        EXPECT_EQ(ExternalIP::parseResponse(response), std::nullopt) << response;
    }
}

TEST(InterfaceAddresses, ReadsTheLoopbackInterface) {
    EXPECT_THAT(InterfaceAddresses::ipv4("lo").value(), testing::Contains(localhost));
    EXPECT_THAT(InterfaceAddresses::allIPv4(), testing::Contains(testing::Pair("lo", localhost)));
    EXPECT_EQ(InterfaceAddresses::netmask("lo", localhost), ip("255.0.0.0"));
    EXPECT_EQ(InterfaceAddresses::ipv4("nowhere0"), std::nullopt);
    EXPECT_EQ(InterfaceAddresses::traffic("nowhere0"), std::nullopt);

    const auto before = InterfaceAddresses::traffic("lo").value();
    // The temporary Peer listens until the end of this statement, long enough to connect to. The
    // counter is only required to differ, since other loopback traffic adds to it as well.
    EXPECT_TRUE(Sockets::tcpConnect(localhost, Peer(SOCK_STREAM).port, patience, "lo"));
    EXPECT_NE(InterfaceAddresses::traffic("lo").value().outputPackets, before.outputPackets);
}

TEST(SystemResolver, SaysWhetherANameResolves) {
    // Neither makes the system ask a server.
    EXPECT_EQ(SystemResolver::resolves("localhost", patience), true);
    // An IPv6 address in place of a name counts as not resolving.
    EXPECT_EQ(SystemResolver::resolves("::2", patience), false);
}

} // namespace
} // namespace nimbrel::test
