/*
 * Runs the real DNS relay on loopback sockets between test clients and scripted upstream servers.
 * A test starts the relay, sends a query through a Connection, lets an Upstream receive and answer
 * it, and compares bytes, counters and events. Either the timers are too long to matter or one of
 * them is short and is the thing under test. Later tests replace the function that starts threads,
 * restart the relay under load and measure how its loops share the work.
 */
#include "Forwarder/DNSForwarder.h"

#include <gmock/gmock.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <set>
#include <thread>

#include "Base/Clock.h"
#include "Forwarder/DNSQuery.h"
#include "Peers.h"
#include "Platform/Sockets.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using namespace DNSMessage;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

constexpr IPv4Address home(127, 0, 0, 1);
/// No timer runs out during a test.
constexpr DNSForwarderTiming patient{60, 60, 60, 60, 60, 60, 60};

class ForwarderTest : public testing::Test {
protected:
    // Port 0 lets the system choose, so clients have to ask localPort(). All servers get the one
    // port of `first`, because an upstream carries a single port for its whole list.
    void start(const DNSForwarderTiming& timing, std::vector<IPv4Address> servers, std::string interface = "") {
        // Replaces and so destroys any relay from an earlier call in the same test.
        forwarder.emplace(0, home, timing, LoopbackUpstream::allowed);
        forwarder->setUpstream(DNSUpstream{std::move(servers), std::move(interface), first.port()});
        ASSERT_EQ(forwarder->start(), std::nullopt);
    }

    Connection ask(ByteView message, decltype(Connection::udp) transport = Connection::udp, IPv4Address at = home) {
        Connection client = transport(at, forwarder->localPort());
        client.send(message);
        return client;
    }

    static Bytes silent(std::uint16_t id) { return dnsQuery("silent.example", id); }

    /// A client that has sent `count` silent queries, each asked upstream.
    Connection silentFlood(std::uint16_t count) {
        Connection client = Connection::udp(home, forwarder->localPort());
        for (std::uint16_t id = 0; id < count; ++id) {
            client.send(silent(id));
            // Waiting until each query has arrived upstream makes age follow the id: 0 is the
            // oldest.
            first.next();
        }
        return client;
    }

    bool countsRequests(std::int64_t count) {
        // The counters can lag behind a reply, so this waits up to 20 s. The final comparison is
        // exact, so counting too much fails as well.
        for (Deadline deadline(20); forwarder->stats().requests < count && !deadline.expired();)
            std::this_thread::yield();
        return forwarder->stats().requests == count;
    }

    // The order of these members matters: `second` binds to the port of `first`, and the relay,
    // declared after both, is destroyed before them.
    Upstream first{ip("127.0.0.2")};
    Upstream second{ip("127.0.0.3"), first.port()};
    std::optional<DNSForwarder> forwarder;
    const Bytes query = dnsQuery("a.example");
    // The relay's own answer when it gives up: the question sent back with a server failure and no
    // records.
    const Bytes failure = dnsReply(query, {}, rcodeServerFailure);
    const std::vector<Record> answer{addressRecord("a.example", "192.0.2.1")};
};

TEST_F(ForwarderTest, RelaysTheFirstReplyThatMatches) {
    start(patient, {first.address, second.address}, "lo");
    Connection client = ask(encodeQuery(7, "a.example", typeA, 4096));
    auto asked = first.next();
    EXPECT_EQ(asked.query, query);

    // The reply spells the name in other letter case and still has to match.
    Bytes reply = dnsReply(dnsQuery("A.Example"), answer);
    // In turn: empty, cut off after 14 bytes, a query instead of a reply, a wrong id, a wrong name
    // and a wrong type. They go out before the true reply, so accepting any would show at the
    // client.
    for (const Bytes& stray :
         {Bytes{}, Bytes(reply.begin(), reply.begin() + 14), query, dnsReply(dnsQuery("a.example", 8)),
          dnsReply(dnsQuery("b.example")), dnsReply(dnsQuery("a.example", 7, typeAAAA))}) {
        first.send(asked, stray);
    }
    // Only `first` has been asked. An answer from another address, or below from the right address
    // with another port, must be dropped even though its content fits.
    second.send(asked, dnsReply(query, {addressRecord("a.example", "203.0.113.66")}));
    Upstream otherPort(first.address);
    otherPort.send(asked, dnsReply(query, {addressRecord("a.example", "203.0.113.67")}));
    first.send(asked, reply);

    EXPECT_EQ(client.receive(), reply);
    EXPECT_TRUE(first.isIdle() && second.isIdle());
    EXPECT_EQ(forwarder->stats(), (DNSForwarderStats{.requests = 1, .responses = 1}));
}

TEST_F(ForwarderTest, AsksTheOthersThenAllAndStillTakesALateReply) {
    start({.secondQuery = 0.05, .repeatAll = 0.1, .deadline = 60, .slowAfter = 0.1}, {first.address, second.address});
    // Set before the query is sent, so finding them expired proves that the relay did not move to
    // the next stage early.
    Deadline secondStage(0.05), thirdStage(0.1);
    Connection client = ask(query);
    auto earliest = first.next();
    // An error from one server does not end the query while others may still answer.
    second.answerNext({}, rcodeRefused);
    EXPECT_TRUE(secondStage.expired());
    // The repeat leaves from a new port, yet the reply below to the port of the first attempt is
    // still taken.
    EXPECT_NE(first.next().sender.sin_port, earliest.sender.sin_port);
    EXPECT_TRUE(thirdStage.expired());
    second.answerNext({}, rcodeServerFailure);

    first.send(earliest, dnsReply(query, answer));
    EXPECT_EQ(client.receive(), dnsReply(query, answer));
    EXPECT_TRUE(first.isIdle() && second.isIdle());
    EXPECT_EQ(forwarder->stats().lastSlow.value().server, first.address);
}

TEST_F(ForwarderTest, PassesOnARefusalWhenNothingBetterComes) {
    Upstream closed(ip("127.0.0.4"), first.port());
    // Nothing listens here any more, so this server cannot give an answer of its own.
    closed.close();
    start({.secondQuery = 0, .repeatAll = 0, .deadline = 0.5}, {closed.address, first.address});
    Connection client = ask(query);
    Bytes refusal = first.answerNext({}, rcodeRefused);
    // At the deadline the client gets the server's refusal itself, and since that is an answer the
    // failure counter stays at 0.
    EXPECT_EQ(client.receive(), refusal);
    EXPECT_EQ(forwarder->stats().failures, 0);
}

TEST_F(ForwarderTest, FailsAfterAskingASilentServerThreeTimes) {
    start({.secondQuery = 0.01, .repeatAll = 0.02, .deadline = 0.05}, {first.address});
    EXPECT_EQ(ask(query).receive(), failure);
    // Asked at once and again after 0.01 and 0.02 s; the datagrams have waited in the socket until
    // now.
    for (int time = 0; time < 3; ++time) EXPECT_EQ(first.next().query, query);
    EXPECT_TRUE(first.isIdle());
    EXPECT_THAT(forwarder->drainEvents(), ElementsAre(Field(&DNSForwarderEvent::seconds, testing::Ge(0.05))));
}

TEST_F(ForwarderTest, SendsNothingPastAMissingInterfaceAndFailsAtOnce) {
    // Nothing could be sent, so nothing is waited for, and the slot is free again.
    start(patient, {first.address}, "no-such0");
    // The long timers would hold each query for a minute, so quick failures show that nothing is
    // waited for. Slots that were not returned would run out over the 70 rounds.
    for (int count = 0; count < 70; ++count) ASSERT_EQ(ask(query).receive(), failure);
    EXPECT_EQ(ask(query).receive(), failure);
    EXPECT_EQ(ask(query, Connection::tcp).receive(), failure);
    EXPECT_TRUE(first.isIdle());
}

TEST_F(ForwarderTest, UsesOnlyTheFirstThreeUsableServers) {
    Upstream fourth(ip("127.0.0.4"), first.port());
    // The unspecified and the multicast address are passed over, but the repeated one takes a
    // place: first, first and second make three, so the fourth is never asked.
    start({.deadline = 0.02},
          {ip("0.0.0.0"), ip("224.0.0.251"), first.address, first.address, second.address, fourth.address}, "lo");
    EXPECT_EQ(ask(query).receive(), failure);
    EXPECT_FALSE(second.isIdle());
    EXPECT_TRUE(fourth.isIdle());

    // With loopback upstreams refused, neither the general servers nor those of a direct zone may
    // be used, even for a matching name.
    forwarder.emplace(0, home, patient, LoopbackUpstream::refused);
    forwarder->setUpstream(DNSUpstream{{fourth.address}, "", fourth.port()});
    forwarder->setDirectZones(DNSDirectZones{{domain("a.example")}, {{fourth.address}, "", fourth.port()}});
    ASSERT_EQ(forwarder->start(), std::nullopt);
    EXPECT_EQ(ask(query).receive(), failure);
    EXPECT_TRUE(fourth.isIdle());
}

/// The sessions' domains go to their own servers, before the direct list, and are no direct answers.
TEST_F(ForwarderTest, SendsEachSessionsDomainsToItsOwnServer) {
    start(patient, {first.address});
    Upstream office(ip("127.0.0.4"), first.port());
    forwarder->setDirectZones(DNSDirectZones{{domain("direct.example")}, {{second.address}, "", second.port()}});
    // The first group has a server; the second has none, which stands for a session that is away.
    forwarder->setSessionZones(
        {{{domain("corp.example"), domain("corp.direct.example")}, {{office.address}, "", office.port()}},
         {{domain("held.example")}, {}}});
    std::atomic<int> handed = 0;
    forwarder->setOnDirectAnswer([&](const DNSDirectAnswer&) { ++handed; });
    Connection client = Connection::udp(home, forwarder->localPort());
    // True when the named server got the query and the client got that server's reply unchanged. A
    // query sent elsewhere leaves answerNext() without one.
    auto answeredBy = [&](Upstream& server, const std::string& name) {
        client.send(dnsQuery(name));
        Bytes reply = server.answerNext({addressRecord(name, "192.0.2.1")}, rcodeNoError);
        return client.receive() == reply;
    };

    EXPECT_TRUE(answeredBy(office, "git.corp.example"));
    // This name lies in both corp.direct.example and direct.example; the session's zone wins, so
    // nothing is handed over as a direct answer.
    EXPECT_TRUE(answeredBy(office, "www.corp.direct.example"));
    EXPECT_EQ(handed, 0);
    client.send(dnsQuery("git.held.example"));
    // Held names fail instead of going to the general servers, which would tell them of the
    // session's private names.
    EXPECT_EQ(client.receive(), dnsReply(dnsQuery("git.held.example"), {}, rcodeServerFailure)) << "a session away";
    EXPECT_TRUE(answeredBy(second, "www.direct.example"));
    EXPECT_TRUE(answeredBy(first, "www.example.org"));
    forwarder->setSessionZones({});
    // With the session zones gone, the same name goes the general way.
    EXPECT_TRUE(answeredBy(first, "git.corp.example"));
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(office.isIdle());
}

TEST_F(ForwarderTest, IgnoresWhatIsNoQueryAndRefusesAQuestionThatDoesNotRead) {
    start(patient, {first.address});
    forwarder->setUpstream(std::nullopt);
    // A header with id 1 and one question, whose name announces five letters and holds one.
    const Bytes brokenQuestion = hex("0001 0100 0001 0000 0000 0000 05 61");
    for (auto transport : {Connection::udp, Connection::tcp}) {
        Connection client = ask(Bytes(12), transport);
        client.send(dnsReply(query));
        // Eleven bytes are less than a DNS header. Over a stream such a frame closes the
        // connection, so it is tried as a datagram alone.
        if (transport == Connection::udp) client.send(Bytes(11, 1));
        client.send(brokenQuestion);
        // The broken question gets the first reply, so what came before it was ignored. Flags 8181
        // mean a response with format error, and no question is echoed because none could be read.
        EXPECT_EQ(client.receive(), hex("0001 8181 0000 0000 0000 0000"));
        client.send(query);
        EXPECT_EQ(client.receive(), failure);
    }
    // One event for each transport, both from the readable query; the malformed ones leave none.
    EXPECT_THAT(forwarder->drainEvents(), ElementsAre(Field(&DNSForwarderEvent::name, "a.example"),
                                                      Field(&DNSForwarderEvent::name, "a.example")));

    // However many come, none of them takes a slot or goes upstream.
    forwarder->setUpstream(DNSUpstream{{first.address}, "", first.port()});
    Connection client = Connection::udp(home, forwarder->localPort());
    for (int count = 0; count < 100; ++count) client.send(brokenQuestion);
    for (int count = 0; count < 100; ++count) EXPECT_EQ(read16(client.receive().value(), 2), 0x8181);
    client.send(query);
    EXPECT_EQ(first.next().query, query);
    EXPECT_TRUE(first.isIdle());
}

TEST_F(ForwarderTest, GivesTheOldestQueryOfWhoeverHoldsTheMostToANewcomerOnceAllSlotsAreTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can send as another user";
    auto timing = patient;
    // A small limit, so that one flood of 16 queries takes every slot.
    timing.maxInFlight = 16;
    start(timing, {first.address});
    Connection greedy = silentFlood(16);
    // The lighter newcomer is not turned away: it is asked upstream, and the flood's oldest query fails.
    Connection other = Connection::udpOf(65534, home, forwarder->localPort());
    other.send(query);
    Upstream::Asked asked = first.next();
    // Query 0 is the oldest of the user who holds the most.
    EXPECT_EQ(greedy.receive(), dnsReply(silent(0), {}, rcodeServerFailure));

    // The flood's next queries are refused within the fair time of its own, and push out its own oldest after it;
    // never the other's one.
    std::set<std::uint16_t> failed;
    for (std::uint16_t id = 16; id < 116; ++id) {
        greedy.send(silent(id));
        // One failure comes back for each query sent, either for the new one or for an older one
        // that it pushed out.
        auto reply = greedy.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(rcode(*reply), rcodeServerFailure);
        failed.insert(read16(*reply, 0));
    }
    // All ids differ: no query failed twice, and none was dropped in silence.
    EXPECT_EQ(failed.size(), 100U);
    // The other user's query has kept its slot through the whole flood and can still be answered.
    first.send(asked, dnsReply(asked.query, answer));
    EXPECT_EQ(other.receive(), dnsReply(query, answer));
    // One query made way for the newcomer and 100 more failed in the loop.
    EXPECT_EQ(forwarder->stats().failures, 101);
    EXPECT_TRUE(forwarder->probeLocal(20));
}

TEST_F(ForwarderTest, BeyondTheQueriesAtEaseEndsThosePastTheirFairTimeOldestFirst) {
    auto timing = patient;
    timing.maxInFlight = 16;
    timing.queriesAtEase = 4;
    start(timing, {first.address});
    Connection flood = silentFlood(8);
    // This wait does two jobs: it shows that nothing is ended early, and it carries the eight past
    // their fair time.
    EXPECT_EQ(flood.receive(0.2), std::nullopt) << "eight held within their fair time, though the relay is pressed";

    // Past it, the next query ends the oldest down to the queries at ease, long before their deadline; slots are
    // left for the newcomer. The loops that held them answer in any order.
    flood.send(silent(8));
    first.next();
    std::set<std::uint16_t> failed;
    // Eight old queries reduced to the four at ease means four failures; 4 to 7 and the new 8
    // stay.
    for (int count = 0; count < 4; ++count) {
        auto reply = flood.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(rcode(*reply), rcodeServerFailure);
        failed.insert(read16(*reply, 0));
    }
    EXPECT_EQ(failed, (std::set<std::uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(flood.receive(0.05), std::nullopt);
    EXPECT_EQ(forwarder->stats().failures, 4);
}

TEST_F(ForwarderTest, HandsOverADirectAnswerBeforeTheClientHasIt) {
    start(patient, {first.address});
    forwarder->setDirectZones(DNSDirectZones{{domain("direct.example")}, {{second.address}, "", second.port()}});
    Connection client = Connection::udp(home, forwarder->localPort());
    LockedBox<std::vector<DNSDirectAnswer>> handed;
    forwarder->setOnDirectAnswer([&](const DNSDirectAnswer& direct) {
        // Runs inside the handover. If the reply had gone out already, the client would have it by
        // now.
        EXPECT_EQ(client.receive(0.05), std::nullopt);
        // The relay calls this on a thread of its own, hence the lock around the list.
        handed.withLock([&](auto& all) { all.push_back(direct); });
    });
    auto relays = [&](Upstream& server, std::string_view name, const std::vector<Record>& records, std::uint8_t rcode) {
        std::int64_t before = forwarder->stats().requests;
        client.send(dnsQuery(name));
        Bytes reply = server.answerNext(records, rcode);
        // The count is awaited before the client is read, and one count too many fails the check
        // too.
        return countsRequests(before + 1) && client.receive() == reply;
    };
    // An alias that lives 30 s, followed by the address that it leads to.
    std::vector chain{aliasRecord("mail.direct.example", "a.example", 30), answer.front()};

    // The one answer that is handed over. The four after it fall out for a name error, for having
    // no address, for a name outside the direct zones, and for the zones having been removed.
    EXPECT_TRUE(relays(second, "Mail.Direct.Example.", chain, rcodeNoError));
    EXPECT_TRUE(relays(second, "mail.direct.example", chain, rcodeNameError));
    EXPECT_TRUE(relays(second, "direct.example", {}, rcodeNoError));
    EXPECT_TRUE(relays(first, "a.example", answer, rcodeNoError));
    forwarder->setDirectZones(std::nullopt);
    EXPECT_TRUE(relays(first, "mail.direct.example", chain, rcodeNoError));
    // The name arrives in lower case without the final dot, with the address at the end of the
    // alias and the 30 s of the alias.
    EXPECT_THAT(handed.value(),
                ElementsAre(DNSDirectAnswer{domain("direct.example"), "mail.direct.example", {ip("192.0.2.1")}, 30}));
}

TEST_F(ForwarderTest, AnswersAStreamInOrderAndNamesTheServerThatAnswered) {
    auto timing = patient;
    // With no threshold every answer counts as slow, so lastSlow names whoever answered last.
    timing.slowAfter = 0;
    start(timing, {first.address, second.address});
    Connection client = Connection::tcp(home, forwarder->localPort());
    // A whole frame of eight bytes, too short for a DNS header, and one that announces 64 bytes
    // but brings four.
    const std::vector<Bytes> brokenFrames{hex("0008 0000000000000000"), hex("0040 0007 8180")};
    // Both queries are sent before any answer, so the loop below checks that replies keep the
    // order of the queries.
    for (std::uint16_t id : {0, 1}) client.send(dnsQuery("a.example", id));

    for (std::uint16_t id : {0, 1}) {
        // The accepted connection is a temporary and closes right after sending, so the second
        // frame stays unfinished and the relay turns to the next server.
        first.accept().sendRaw(brokenFrames[id]);
        Connection server = second.accept();
        // 400 address records make a reply that needs the stream's framing and several reads.
        Bytes large = dnsReply(server.receive().value(), std::vector(400, answer.front()));
        server.send(large);
        EXPECT_EQ(client.receive(), large);
        EXPECT_EQ(read16(large, 0), id);
        EXPECT_EQ(forwarder->stats().lastSlow.value().server, second.address);
    }
}

TEST_F(ForwarderTest, FailsAStreamQueryWithoutAMatchingReplyFromTheFirstTwoServers) {
    start(patient, {first.address});
    Connection client = ask(query, Connection::tcp);
    Connection server = first.accept();
    // Over a stream one wrong reply ends the attempt, and with no other server the query fails
    // without waiting for a timer.
    server.send(dnsReply(dnsQuery("b.example")));
    EXPECT_EQ(client.receive(), failure);

    first.close();
    // The working server stands third. A stream query tries two, and the repeated address uses up
    // both places.
    forwarder->setUpstream(DNSUpstream{{first.address, first.address, second.address}, "", first.port()});
    client.send(query);
    EXPECT_EQ(client.receive(), failure);
}

TEST_F(ForwarderTest, ClosesConnectionsThatAreTooManyIdleBrokenOrAskNothing) {
    // Without servers each query fails at once, so an answer proves that its connection has been
    // taken on.
    start({.tcpBudget = 60, .tcpIdle = 60, .maxTCP = 2}, {});
    // Each is answered before the next connects: the forwarder's loops accept side by side, and the slots go in
    // the order in which the loops take them.
    Connection oldest = ask(query, Connection::tcp);
    EXPECT_EQ(oldest.receive(), failure);
    Connection newer = ask(query, Connection::tcp);
    EXPECT_EQ(newer.receive(), failure);
    // The newcomer takes the slot of the oldest connection.
    EXPECT_EQ(ask(query, Connection::tcp).receive(), failure);
    EXPECT_TRUE(oldest.getsClosed());
    // A frame shorter than a DNS header closes the connection at once.
    newer.send(Bytes(11));
    EXPECT_TRUE(newer.getsClosed());

    // What is no query is passed over, but a connection that sends nothing else is closed after a few.
    Connection idle = ask(dnsReply(query), Connection::tcp);
    // Three messages that are no query so far; the real query after them starts the count anew, so
    // three more are tolerated and the fourth closes the connection.
    for (int count = 0; count < 2; ++count) idle.send(dnsReply(query));
    idle.send(query);
    EXPECT_EQ(idle.receive(), failure);
    for (int count = 0; count < 3; ++count) idle.send(Bytes(12));
    EXPECT_EQ(idle.receive(0.1), std::nullopt);
    idle.send(Bytes(12));
    EXPECT_TRUE(idle.getsClosed());

    // First a connection that sends nothing and runs into the idle limit, then one that announces
    // 32 bytes, sends one and runs out of budget.
    for (const auto& [timing, sent] : {std::pair{DNSForwarderTiming{.tcpBudget = 60, .tcpIdle = 0.02}, Bytes{}},
                                       {{.tcpBudget = 0.02, .tcpIdle = 60}, hex("0020 00")}}) {
        start(timing, {});
        Connection client = Connection::tcp(home, forwarder->localPort());
        client.sendRaw(sent);
        EXPECT_TRUE(client.getsClosed());
    }
}

TEST_F(ForwarderTest, CountsTheTimeOfAStreamQueryAsIdle) {
    start({.tcpBudget = 60, .tcpIdle = 0.2}, {first.address});
    Connection client = ask(query, Connection::tcp);
    Connection server = first.accept();
    Bytes asked = server.receive().value();
    // Longer than the idle limit of 0.2 s, so the limit passes while the upstream still holds the
    // query.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.send(dnsReply(asked, answer));
    EXPECT_EQ(client.receive(), dnsReply(query, answer));
    // The limit has passed while the upstream thought, so the connection ends without reading another query.
    client.send(dnsQuery(DNSQuery::selfTestName));
    EXPECT_TRUE(client.getsClosed());
}

TEST_F(ForwarderTest, AnswersDatagramsWhileEveryConnectionWaitsUpstream) {
    start(patient, {first.address});
    std::vector<Connection> clients;
    std::vector<Connection> servers;
    // As many as one sender may hold, which is more than there are loops.
    constexpr std::uint16_t held = 14;
    for (std::uint16_t id = 0; id < held; ++id) {
        // Waiting for the upstream connection after each query ensures that all 14 are really held
        // before the datagram comes.
        clients.push_back(ask(dnsQuery("a.example", id), Connection::tcp));
        servers.push_back(first.accept());
    }
    Connection datagram = ask(query);
    first.answerNext(answer);
    EXPECT_EQ(datagram.receive(), dnsReply(query, answer));

    // The held streams were only waiting: each still gets the answer to its own id.
    for (std::uint16_t id = 0; id < held; ++id) {
        Bytes asked = servers[id].receive().value();
        servers[id].send(dnsReply(asked, answer));
        EXPECT_EQ(clients[id].receive(), dnsReply(dnsQuery("a.example", id), answer));
    }
}

TEST_F(ForwarderTest, LooksForTheNextQueryOnlyBrieflyAfterAnAnswer) {
    auto processorTime = [] {
        // This clock adds up the processor time of all threads, so it also catches a loop that
        // spins without work.
        timespec spent{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
        return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) * 1e-9;
    };
    start(patient, {first.address}, "lo");
    // Some traffic first, so that the loops have just been busy when the measurement starts.
    for (std::uint16_t id = 0; id < 20; ++id) {
        Connection client = ask(dnsQuery("a.example", id));
        first.answerNext(answer);
        EXPECT_EQ(client.receive(), dnsReply(dnsQuery("a.example", id), answer));
    }
    double before = processorTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A single loop polling through the 300 ms would use about 0.3 s.
    EXPECT_LT(processorTime() - before, 0.05);
}

TEST_F(ForwarderTest, ReportsABusyPortAndStartsOnceItIsFree) {
    // The upstream fixture already holds this address and port, so the start has to fail.
    DNSForwarder late(first.port(), first.address);
    EXPECT_EQ(inEnglish([&] { return late.start(); }),
              fmt::format("port {} is busy: {}", first.port(), errorText(EADDRINUSE)));
    EXPECT_EQ(late.localPort(), 0);
    EXPECT_THAT(late.listenEndpoints(), IsEmpty());
    EXPECT_FALSE(late.probeLocal(20));

    first.close();
    // The second call finds the relay running and must succeed without changing anything.
    for (int time = 0; time < 2; ++time) EXPECT_EQ(late.start(), std::nullopt);
    EXPECT_EQ(late.localPort(), first.port());
    auto endpoint = std::pair(first.address, first.port());
    // The same endpoint twice, once for datagrams and once for streams.
    EXPECT_THAT(late.listenEndpoints(), ElementsAre(endpoint, endpoint));
    EXPECT_TRUE(late.probeLocal(20));
    late.stop();
    EXPECT_THAT(late.listenEndpoints(), IsEmpty());
}

TEST_F(ForwarderTest, AQueryOfAnEarlierRunIsCountedButNotAnsweredAndHoldsNoSlot) {
    auto timing = patient;
    // One slot in all: had the earlier run's query kept it, the new client could not be served.
    timing.maxInFlight = 1;
    start(timing, {first.address});
    Connection old = ask(query);
    auto unanswered = first.next();
    forwarder->stop();
    ASSERT_EQ(forwarder->start(), std::nullopt);

    Connection client = ask(query);
    Bytes reply = first.answerNext(answer);
    EXPECT_EQ(client.receive(), reply);
    // The reply comes after the restart. It completes the old query for the counters, but its
    // client hears nothing.
    first.send(unanswered, reply);
    EXPECT_TRUE(countsRequests(2));
    EXPECT_EQ(old.receive(0.05), std::nullopt);
}

TEST_F(ForwarderTest, FailsToStartAListenerWhoseLoopsCannotRun) {
    // Threads for the first loop only: the main listener makes do with one, and a shared one has no other.
    int threadsLeft = 1;
    // Stands in for the function that starts threads and fails once its allowance is used up.
    auto starter = [&](std::function<void()> body) -> std::optional<std::string> {
        if (threadsLeft == 0) return errorText(EAGAIN);
        --threadsLeft;
        return startDetached(std::move(body));
    };
    DNSForwarder limited(first.port(), home, patient, LoopbackUpstream::allowed, starter);
    // The second loop could not be started, yet one is enough for the main address.
    ASSERT_EQ(limited.start(), std::nullopt);
    EXPECT_TRUE(limited.probeLocal(20));
    IPv4Address shared = ip("127.0.0.5");
    std::string noThread = "could not start the DNS threads: " + errorText(EAGAIN);
    EXPECT_THAT(inEnglish([&] { return limited.setSharedAddresses({shared}); }),
                ElementsAre(testing::Pair(shared, noThread)));
    EXPECT_THAT(limited.sharedAddresses(), IsEmpty());

    // Without a loop the start fails, and leaves the port free.
    limited.stop();
    // The allowance is still at zero, so now even the first loop cannot run.
    EXPECT_EQ(inEnglish([&] { return limited.start(); }), noThread);
    EXPECT_EQ(limited.localPort(), 0);
    EXPECT_FALSE(limited.probeLocal(0.05));
    // Binding the same address and port proves that the failed start let go of both.
    DNSForwarder after(first.port(), home, patient, LoopbackUpstream::allowed);
    EXPECT_EQ(after.start(), std::nullopt);
}

TEST_F(ForwarderTest, ServesSharedAddressesUntilTheyAreDroppedOrItStops) {
    start(patient, {});
    IPv4Address shared = ip("127.0.0.5");
    IPv4Address notOurs = ip("192.0.2.77");
    EXPECT_THAT(forwarder->setSharedAddresses({home, notOurs, shared, shared}),
                ElementsAre(testing::Pair(notOurs, errorText(EADDRNOTAVAIL))));
    Connection kept = ask(query, Connection::tcp, shared);
    EXPECT_EQ(kept.receive(), failure);
    // Setting the same list again must leave the address alone; the open connection still works
    // below.
    EXPECT_THAT(forwarder->setSharedAddresses({shared}), IsEmpty());
    kept.send(query);
    EXPECT_EQ(kept.receive(), failure);
    EXPECT_EQ(ask(query, Connection::udp, shared).receive(), failure);
    // Two queries on the kept stream and one datagram.
    EXPECT_EQ(forwarder->stats().requests, 3);

    forwarder->setSharedAddresses({});
    // The address is no longer served, so the client gets no reply at all, not even a failure.
    EXPECT_EQ(ask(query, Connection::udp, shared).receive(), std::nullopt);
    forwarder->setSharedAddresses({shared, ip("127.0.0.10")});
    EXPECT_THAT(forwarder->sharedAddresses(), ElementsAre(ip("127.0.0.10"), shared));
    forwarder->stop();
    // A stopped relay accepts the call without an error, but the start that follows does not bring
    // the address back.
    EXPECT_THAT(forwarder->setSharedAddresses({shared}), IsEmpty());
    ASSERT_EQ(forwarder->start(), std::nullopt);
    EXPECT_THAT(forwarder->sharedAddresses(), IsEmpty());
}

TEST_F(ForwarderTest, ProbesTellADeadUpstreamFromADeadForwarder) {
    start(patient, {first.address});
    // A name error still proves that the upstream answers; code 4, not implemented, does not.
    for (auto [rcode, alive] : {std::pair{0, true}, {3, true}, {4, false}}) {
        // The probe blocks until it is answered, so it runs on a thread of its own while this one
        // plays the server.
        auto probe = std::async(std::launch::async, [&] { return forwarder->probeUpstream(20); });
        first.answerNext({}, static_cast<std::uint8_t>(rcode));
        EXPECT_EQ(probe.get().has_value(), alive) << rcode;
    }
    forwarder->setUpstream(std::nullopt);
    EXPECT_FALSE(forwarder->probeUpstream(20));
    EXPECT_TRUE(forwarder->probeLocal(20));
}

TEST_F(ForwarderTest, RestartsOnTheSamePortUnderLoad) {
    std::jthread upstream([&] { first.serve(answer); });
    // Declared after the thread and so run before its join; closing the socket ends serve(),
    // without which the join would not return.
    ScopeExit endUpstream([&] { first.close(); });
    // Frees an address and port known in advance, so that the relay can take the same ones in each
    // round.
    second.close();
    DNSForwarder& relay =
        forwarder.emplace(second.port(), second.address, DNSForwarderTiming{}, LoopbackUpstream::allowed);
    DNSUpstream target{{first.address}, "", first.port()};
    relay.setUpstream(target);

    std::atomic<int> answered = 0;
    auto keepAsking = [&](const std::stop_token& end, std::uint16_t id) {
        Connection client = Connection::udp(second.address, second.port());
        // Each client keeps to one id, so a reply meant for another would be noticed.
        Bytes own = dnsQuery("a.example", id);
        while (!end.stop_requested()) {
            client.send(own);
            auto reply = client.receive(0.02);
            if (reply && reply == dnsReply(own, answer)) ++answered;
            if (reply) EXPECT_EQ(read16(*reply, 0), id);
        }
    };
    std::vector<std::jthread> clients;
    for (std::uint16_t id = 0; id < 6; ++id) clients.emplace_back(keepAsking, id);

    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(relay.start(), std::nullopt);
        relay.setSharedAddresses({ip("127.0.0.5")});
        // Fifty more answers in each round show that the relay truly serves again after its
        // restart.
        int goal = answered + 50;
        for (Deadline deadline(20); answered < goal; std::this_thread::yield()) {
            ASSERT_FALSE(deadline.expired());
            // Changed while queries are running, to set the setters against the loops that read
            // these values.
            relay.setOnDirectAnswer([](const DNSDirectAnswer&) {});
            relay.setDirectZones(DNSDirectZones{{domain("a.example")}, target});
            relay.drainEvents();
        }
        EXPECT_TRUE(relay.probeLocal(20));
        relay.stop();
    }
    // Asks the client threads to stop and joins them, after which the number of answers is final.
    clients.clear();
    // The relay may have sent more replies than the clients received in time, never fewer.
    EXPECT_GE(relay.stats().responses, answered);
}

TEST_F(ForwarderTest, HandsItsSocketsOverOnARestartAndAnswersWhatWasUnderWay) {
    start(patient, {first.address});
    IPv4Address shared = ip("127.0.0.5");
    ASSERT_THAT(forwarder->setSharedAddresses({shared}), IsEmpty());
    std::uint16_t port = forwarder->localPort();
    std::atomic<int> taken = 0;
    // Tries all the time to bind the relay's port on both addresses and for both transports. One
    // success would mean that a restart had let go of a socket for a moment.
    auto squat = [&](const std::stop_token& end) {
        for (; !end.stop_requested(); std::this_thread::sleep_for(std::chrono::microseconds(500))) {
            for (IPv4Address address : {home, shared}) {
                for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
                    FileDescriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
                    // Without this, finished stream connections that linger in the system could
                    // refuse the bind and hide a gap.
                    int reuse = 1;
                    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
                    sockaddr_in local = Sockets::socketAddress(address, port);
                    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) ++taken;
                }
            }
        }
    };
    std::jthread squatter(squat);

    for (int round = 0; round < 10; ++round) {
        Connection underWay = ask(dnsQuery("a.example", static_cast<std::uint16_t>(round)));
        auto asked = first.next();
        // The query sent before the restart is still unanswered here; its reply below has to reach
        // the client all the same.
        ASSERT_EQ(forwarder->restart(), std::nullopt);
        EXPECT_EQ(forwarder->localPort(), port);
        Bytes reply = dnsReply(asked.query, answer);
        first.send(asked, reply);
        EXPECT_EQ(underWay.receive(), reply) << round;
        for (IPv4Address address : {home, shared}) {
            Connection fresh = ask(query, Connection::udp, address);
            Bytes answered = first.answerNext(answer);
            EXPECT_EQ(fresh.receive(), answered) << round;
        }
    }
    // Assigning an empty thread stops the old one and joins it, so the count is final when it is
    // read.
    squatter = {};
    EXPECT_EQ(taken, 0);

    auto work = forwarder->work();
    ASSERT_EQ(work.size(), 2U);
    // A reply can reach its client a moment before the loop that sent it has counted it.
    for (Deadline counted(5); (work[0].answered < 20 || work[1].answered < 10) && !counted.expired();) {
        std::this_thread::yield();
        work = forwarder->work();
    }
    EXPECT_EQ(work[0].address, home);
    EXPECT_EQ(work[0].taken, 20);
    EXPECT_EQ(work[0].answered, 20);
    EXPECT_GT(work[0].turns, 0);
    EXPECT_FALSE(work[0].waiting);
    EXPECT_EQ(work[1].address, shared);
    EXPECT_EQ(work[1].answered, 10);
    forwarder->stop();
    EXPECT_EQ(forwarder->restart(), std::nullopt) << "starts a stopped relay";
    EXPECT_TRUE(forwarder->probeLocal(20));
}

TEST_F(ForwarderTest, WakesOneLoopForQueriesThatComeAFewAtATimeAndLetsTheOthersShareAFlood) {
    std::jthread upstream([&] { first.serve(answer); });
    ScopeExit endUpstream([&] { first.close(); });
    LockedBox<std::vector<clockid_t>> loopClocks;
    // Starts each loop as usual, but first notes the processor clock of its thread, so that the
    // loops can be timed one by one from outside.
    auto timed = [&](std::function<void()> body) {
        return startDetached([&loopClocks, body = std::move(body)] {
            clockid_t clock{};
            if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
                loopClocks.withLock([&](auto& all) { all.push_back(clock); });
            }
            body();
        });
    };
    forwarder.emplace(0, home, patient, LoopbackUpstream::allowed, timed);
    forwarder->setUpstream(DNSUpstream{{first.address}, "", first.port()});
    ASSERT_EQ(forwarder->start(), std::nullopt);
    // As many as the relay runs on this machine; each is timed, the first among them, in whatever order they start.
    const std::size_t loops = std::clamp(std::thread::hardware_concurrency(), 2U, 4U);
    // The loops record their clocks on their own threads, some time after start() returns.
    for (Deadline started(20); loopClocks.value().size() < loops && !started.expired();) std::this_thread::yield();
    std::vector<clockid_t> clocks = loopClocks.value();
    ASSERT_EQ(clocks.size(), loops) << "every loop of the relay runs";
    auto spentByEach = [&] {
        std::vector<double> spent;
        for (clockid_t clock : clocks) {
            timespec time{};
            ::clock_gettime(clock, &time);
            spent.push_back(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9);
        }
        return spent;
    };
    // What each loop spent while `work` ran, as shares of what they all spent.
    auto sharesOf = [&](const std::function<void()>& work) {
        std::vector<double> before = spentByEach();
        work();
        std::vector<double> shares = spentByEach();
        for (std::size_t index = 0; index < shares.size(); ++index) shares[index] -= before[index];
        double total = std::accumulate(shares.begin(), shares.end(), 0.0);
        // Shares make the result independent of the machine's speed. Sorted from the largest, the
        // first belongs to the busiest loop, whichever it is.
        for (double& share : shares) share /= total;
        std::ranges::sort(shares, std::greater());
        return shares;
    };

    // As a machine's programs ask: a few names at once, now and then.
    std::vector<Connection> clients;
    for (int index = 0; index < 5; ++index) clients.push_back(Connection::udp(home, forwarder->localPort()));
    auto askAFewAtATime = [&] {
        // Five queries at once, all answered before a pause of 5 ms, so each burst finds the loops
        // asleep.
        for (std::uint16_t burst = 0; burst < 100; ++burst) {
            for (Connection& client : clients) client.send(dnsQuery("a.example", burst));
            for (Connection& client : clients) ASSERT_TRUE(client.receive()) << burst;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    std::vector<double> paced = sharesOf(askAFewAtATime);
    EXPECT_GT(paced.front(), 0.8) << "one loop takes them all";

    auto flood = [&] {
        // The vector joins its threads when it goes out of scope, so sharesOf() measures after the
        // flood has ended.
        std::vector<std::jthread> flooders;
        for (std::uint16_t id = 0; id < 6; ++id) {
            flooders.emplace_back([&, id] {
                Connection client = Connection::udp(home, forwarder->localPort());
                Bytes own = dnsQuery("a.example", id);
                for (Deadline end(1); !end.expired();) {
                    // Six clients with eight queries each keep up to 48 under way, more than one
                    // loop should handle alone.
                    for (int outstanding = 0; outstanding < 8; ++outstanding) client.send(own);
                    for (int outstanding = 0; outstanding < 8 && client.receive(0.2); ++outstanding) {
                    }
                }
            });
        }
    };
    std::vector<double> flooded = sharesOf(flood);
    // The second largest share: if one loop did everything, it would be close to zero.
    EXPECT_GT(flooded.at(1), 0.1) << "another loop shares the work";
}

TEST_F(ForwarderTest, CountsWhatWaitsAndWhatTheSystemDropsAtTheSocket) {
    // One loop that is kept from running stands for a relay that cannot keep up.
    std::promise<void> release;
    // A shared future, because the starter is copied and every thread it starts waits for the same
    // release.
    std::shared_future<void> released = release.get_future().share();
    auto heldBack = [&](std::function<void()> body) -> std::optional<std::string> {
        return startDetached([released, body = std::move(body)] {
            released.wait();
            body();
        });
    };
    DNSForwarder held(0, home, patient, LoopbackUpstream::allowed, heldBack);
    ASSERT_EQ(held.start(), std::nullopt);
    Connection client = Connection::udp(home, held.localPort());
    // Beyond the room that the socket has for a burst.
    for (int count = 0; count < 30000; ++count) client.send(query);
    auto work = held.work();
    ASSERT_EQ(work.size(), 1U);
    EXPECT_TRUE(work[0].waiting);
    EXPECT_EQ(work[0].taken, 0);
    // The system dropped these before the relay read anything, so they appear apart from the
    // queries taken, which are still 0.
    EXPECT_GT(work[0].dropped, 0);
    release.set_value();
    // Once released, the loop has to empty the socket and then answer as usual.
    for (Deadline drained(20); held.work()[0].waiting && !drained.expired();) std::this_thread::yield();
    EXPECT_TRUE(held.probeLocal(20));
    EXPECT_GT(held.work()[0].taken, 0);
}

TEST(ListeningSocketsTest, SendsTheRepliesOfATurnPastOneThatTheSystemRefuses) {
    auto bound = ListeningSockets::bind(home, 0, 1);
    ASSERT_TRUE(bound);
    ListeningSockets& sockets = **bound;
    Connection client = Connection::udp(home, sockets.port());
    // This query serves to learn the client's address from the socket that will send the replies.
    client.send(dnsQuery("a.example", 0));
    ListeningSockets::Buffer buffer;
    auto asked = sockets.receive(buffer);
    ASSERT_TRUE(asked);
    // Broadcast without leave: the system refuses that one alone.
    sockaddr_in everyone = Sockets::socketAddress(IPv4Address(255, 255, 255, 255), 53);
    // The refused reply stands in the middle, so stopping at the first error would lose the third,
    // and giving up the whole batch would lose the first too.
    std::vector<ListeningSockets::Reply> replies{{dnsQuery("a.example", 1), asked->sender},
                                                 {dnsQuery("a.example", 2), everyone},
                                                 {dnsQuery("a.example", 3), asked->sender}};
    sockets.send(replies);
    EXPECT_EQ(client.receive(5), dnsQuery("a.example", 1));
    EXPECT_EQ(client.receive(5), dnsQuery("a.example", 3));
    // The refused reply is not counted as answered.
    EXPECT_EQ(sockets.work().answered, 2);
}

} // namespace
} // namespace nimbrel::test
