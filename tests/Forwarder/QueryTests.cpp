/*
 * Checks how queries are parsed, matched with replies and answered locally, how a name finds its
 * zone, and what the journal keeps. Messages in hex are in wire format: six 16-bit header fields
 * (id, flags, and the counts of questions, answers, authority and additional records), then what
 * the counts announce. Where a test expects a message, it compares all the bytes.
 */
#include <gtest/gtest.h>

#include "Forwarder/QueryJournal.h"
#include "Forwarder/ZoneIndex.h"
#include "support/DNS/Messages.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using namespace DNSMessage;

DNSQuery parsed(ByteView message) {
    return DNSQuery::parse(message).value();
}

TEST(DNSQuery, LowersOnlyTheEDNSSizeOfAnIntactQuery) {
    EXPECT_EQ(parsed(encodeQuery(1, "a.example", typeA, 4096)).message(), encodeQuery(1, "a.example", typeA, 1232));

    const std::string question = "01 61 00 0001 0001";
    auto edns = [](const std::string& size) { return "00 0029" + size + "00000000 0000"; };
    // The answer section holds a record shaped like the EDNS one, with ffff as its size, which
    // must stay. The additional one goes from 1000 to 04d0, that is from 4096 to 1232.
    std::string behindAnAnswer = "0001 0100 0001 0001 0000 0001" + question + edns("ffff");
    EXPECT_EQ(parsed(hex(behindAnAnswer + edns("1000"))).message(), hex(behindAnAnswer + edns("04d0")));

    // 512 is low enough already, and the second query has no EDNS record. The third announces two
    // additional records but the last breaks off after its type, so even the complete one before
    // it keeps its 4096.
    for (const Bytes& unchanged :
         {encodeQuery(1, "a.example", typeA, 512), hex("0001 0100 0001 0000 0000 0000" + question),
          hex("0001 0100 0001 0000 0000 0002" + question + edns("1000") + "00 0029")}) {
        EXPECT_EQ(parsed(unchanged).message(), unchanged);
    }
}

TEST(DNSQuery, FailureEchoesTheIdAndEveryQuestion) {
    // c00c points to offset 12, just behind the header, so both questions share one name. The
    // failure keeps the capital 41 and drops the EDNS record; 8182 marks a response with code 2.
    const std::string questions = "01 41 00 001c 0001  c00c 0001 0001";
    DNSQuery query = parsed(hex("abcd 0000 0002 0000 0000 0001" + questions + "00 0029 0200 00000000 0000"));
    EXPECT_EQ(query.question(), (DNSQuery::Question{"a", typeAAAA}));
    EXPECT_EQ(query.serverFailure(), hex("abcd 8182 0002 0000 0000 0000" + questions));
}

TEST(DNSQuery, IsAnsweredOnlyByAResponseToItsQuestion) {
    const std::string question = "01 61 07 6578616d706c65 00 0001 0001";
    const std::string answer = "c00c 0001 0001 0000003c 0004 2d010101";
    DNSQuery query = parsed(hex("0001 0100 0001 0000 0000 0000" + question));
    struct Case {
        std::string reply;
        bool answers;
    };
    // Names match whatever their case, 41 like 61. The refused replies differ in turn by id,
    // response bit (0100 for 8180), type and name; then one announces a second question that is
    // absent, and one ends before the class.
    for (const auto& [reply, answers] : std::vector<Case>{
             {"0001 8180 0001 0001 0000 0000" + question + answer, true},
             {"0001 8180 0001 0001 0000 0000 01 41 07 6578616D706C65 00 0001 0001" + answer, true},
             {"0002 8180 0001 0001 0000 0000" + question + answer, false},
             {"0001 0100 0001 0000 0000 0000" + question, false},
             {"0001 8180 0001 0000 0000 0000 01 61 07 6578616d706c65 00 001c 0001", false},
             {"0001 8180 0001 0000 0000 0000 01 62 07 6578616d706c65 00 0001 0001", false},
             {"0001 8180 0002 0000 0000 0000" + question, false},
             {"0001 8180 0001 0000 0000 0000 01 61 07 6578616d706c65 00 0001", false},
         }) {
        EXPECT_EQ(query.isAnsweredBy(hex(reply)), answers) << reply;
    }

    // Its second question points at the first: what a reply asks is read, whatever its bytes.
    const std::string pointing = "01 61 00 0001 0001 c00c 001c 0001";
    DNSQuery twoQuestions = parsed(hex("0001 0100 0002 0000 0000 0000" + pointing));
    EXPECT_TRUE(twoQuestions.isAnsweredBy(hex("0001 8180 0002 0000 0000 0000" + pointing)));
    // Repeating the first question is enough; repeating just the second, of type 001c, is not.
    EXPECT_TRUE(twoQuestions.isAnsweredBy(hex("0001 8180 0001 0000 0000 0000 01 61 00 0001 0001")));
    EXPECT_FALSE(twoQuestions.isAnsweredBy(hex("0001 8180 0001 0000 0000 0000 01 61 00 001c 0001")));
}

TEST(DNSQuery, AnswersItsOwnNames) {
    auto selfTest = parsed(dnsQuery(Text::uppercased(DNSQuery::selfTestName))).localAnswer();
    EXPECT_EQ(addresses(decode(selfTest.value()), DNSQuery::selfTestName), (FoundAddresses{{ip("127.0.0.1")}, 0}));
    for (const Bytes& query : {dnsQuery(DNSQuery::selfTestName, 1, typeAAAA), dnsQuery("_dns.resolver.arpa", 2, 64)}) {
        EXPECT_EQ(parsed(query).localAnswer(), dnsReply(query));
    }
    EXPECT_FALSE(parsed(dnsQuery("resolver.arpa")).localAnswer());
}

TEST(ZoneIndex, GivesTheFirstListedZoneThatCoversTheName) {
    ZoneIndex index({domain("b.org"), domain("com"), domain("example.com"), domain("org"), domain("example.net")});
    EXPECT_EQ(index.zoneCovering("a.example.com"), domain("com"));
    EXPECT_EQ(index.zoneCovering("a.b.org"), domain("b.org"));
    EXPECT_EQ(index.zoneCovering("example.net"), domain("example.net"));
    // Whole labels must match, so badexample.net is outside example.net. The name with a space
    // gets no zone, though its end would match.
    for (auto name : {"badexample.net", "net", "", "a b.example.net"}) EXPECT_FALSE(index.zoneCovering(name)) << name;
}

TEST(QueryJournal, CountsEverythingAndKeepsAHundredEvents) {
    using Kind = DNSForwarderEvent::Kind;
    QueryJournal journal(1.0);
    DNSQuery query = parsed(dnsQuery("a.example"));
    IPv4Address server = ip("10.0.0.1");
    journal.note(query, {.elapsed = 0.999, .server = server});
    journal.note(query, {.elapsed = 1.0, .server = server});
    // The label announces 5 bytes but has 1, so the event below shows a question mark for the
    // name.
    journal.note(parsed(hex("0001 0100 0001 0000 0000 0000 05 61")), {.failed = true});
    EXPECT_EQ(journal.stats(), (DNSForwarderStats{3, 2, 1, 1, DNSSlowQuery{"a.example", typeA, 1.0, server}}));
    EXPECT_EQ(journal.drainEvents(),
              (std::vector<DNSForwarderEvent>{{Kind::slow, "a.example", typeA, 1.0, server}, {Kind::failed, "?"}}));

    for (int seconds = 1; seconds <= 101; ++seconds) journal.note(query, {.failed = true, .elapsed = 1.0 * seconds});
    EXPECT_EQ(journal.stats(), (DNSForwarderStats{104, 2, 102, 102, DNSSlowQuery{"a.example", typeA, 101}}));
    // Each of the 101 queries is both slow and failed but makes one event. With a hundred held,
    // the newest is dropped, so the last is of 100 seconds while the stats above count 101.
    EXPECT_EQ(journal.drainEvents().back().seconds, 100);
    EXPECT_TRUE(journal.drainEvents().empty());
}

} // namespace
} // namespace nimbrel::test
