/*
 * Sets the limits of the network value types: which texts parse, which are refused, and how
 * networks relate to each other. Parsing is strict for addresses and networks, whereas host names
 * have a separate lenient path for pasted text. The JSON tests at the end make sure that decoding
 * takes the strict path and reports the offending text.
 */
#include <gmock/gmock.h>

#include "Base/JsonCoding.h"
#include "Net/IPv4Subnet.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

template <class T>
void expectRefusal(std::string_view json, const std::string& message) {
    // The matcher calls the lambda itself, which is why decoding is wrapped in one. It demands the
    // exception type and the entire message, not a part of it.
    EXPECT_THAT([&] { decodeJson<T>(json, JsonStyle::helper); }, testing::ThrowsMessage<DecodingError>(message));
}

TEST(IPv4Address, ReadsOnlyPlainDottedQuads) {
    // The first octet is the highest byte, so comparing values as numbers gives the usual order of
    // addresses.
    EXPECT_EQ(ip("1.2.3.4").value, 0x01020304U);
    for (auto text : {"0.0.0.0", "255.255.255.255"}) EXPECT_EQ(ip(text).description(), text);
    // Leading zeros are refused, as some programs read them as octal. The last text ends in a
    // full-width digit, which must not pass as an ASCII one.
    for (auto text : {"", "01.2.3.4", "1.2.3.256", "1000.2.3.4", " 1.2.3.4", "1.2.3.4\n", "1.2.3", "1.2.3.4.", "1..2.3",
                      "1.2.3.+4", "1.2.3.４"}) {
        EXPECT_FALSE(IPv4Address::parse(text)) << text;
    }
}

TEST(IPv4Address, IsPublicOutsideEverySpecialRange) {
    for (auto text : {"8.8.8.8", "172.32.0.1", "192.0.1.1", "100.128.0.1", "198.20.0.0"}) {
        EXPECT_TRUE(ip(text).isPublic()) << text;
    }
    for (auto text : {"100.127.255.255", "192.0.0.9", "198.19.255.255", "203.0.113.7", "0.0.0.0", "224.0.0.251",
                      "169.254.1.1", "127.0.0.1", "255.255.255.255"}) {
        EXPECT_FALSE(ip(text).isPublic()) << text;
    }
}

TEST(IPv4Network, RefusesMalformedText) {
    // A prefix may have two digits, so "08" is 8, but "008" is refused. A single host is described
    // without its /32, whereas cidr() adds it.
    EXPECT_EQ(net("10.0.0.0/08").description(), "10.0.0.0/8");
    EXPECT_EQ(net("1.2.3.4/32").description(), "1.2.3.4");
    EXPECT_EQ(net("1.2.3.4").cidr(), "1.2.3.4/32");
    for (auto text : {"10.0.0.1/8", "1.0.0.0/0", "10.0.0.0/33", "10.0.0.0/008", "10.0.0.0/", "/8", "10.0.0.0/8/8",
                      "10.0.0.0/+8", "0.0.0.0/-0", " 10.0.0.0/8"}) {
        EXPECT_FALSE(IPv4Network::parse(text)) << text;
    }
}

TEST(IPv4Network, SuggestsTheNetworkOnlyForHostBits) {
    for (auto text : {"10.1.0.0/8", "10.1.2.3/+8", "10.1.2.3//008"}) {
        EXPECT_EQ(IPv4Network::canonicalSuggestion(text), "10.0.0.0/8") << text;
    }
    // There is nothing to suggest where the text is already right, has no prefix, has no host bits
    // at /32, or has a prefix out of range.
    for (auto text : {"10.0.0.0/8", "10.1.2.3", "10.1.2.3/32", "10.1.2.3/33"}) {
        EXPECT_FALSE(IPv4Network::canonicalSuggestion(text)) << text;
    }
}

TEST(IPv4Network, ContainsOverlapsAndOrders) {
    EXPECT_EQ(net("10.0.0.0/8").last(), ip("10.255.255.255"));
    EXPECT_FALSE(net("10.0.0.0/8").contains(ip("11.0.0.0")));
    // Prefix 0 is the edge case for mask arithmetic, since shifting a 32-bit value by 32 is
    // undefined in C++.
    EXPECT_TRUE(net("0.0.0.0/0").contains(net("255.255.255.255")));
    // Containing needs the whole of the other network, so the wider one is not inside the
    // narrower, though the two overlap.
    EXPECT_FALSE(net("10.0.0.0/16").contains(net("10.0.0.0/8")));
    EXPECT_TRUE(net("10.20.0.0/16").overlaps(net("10.0.0.0/8")));
    EXPECT_FALSE(IPv4Network::lowerHalf.overlaps(IPv4Network::upperHalf));
    // Networks are ordered by address first and then by prefix length, so a wider network comes
    // before a narrower one with the same start.
    EXPECT_TRUE(
        std::ranges::is_sorted(std::array{net("9.0.0.1"), net("10.0.0.0/8"), net("10.0.0.0/16"), net("200.0.0.0/8")}));
}

TEST(IPv4Subnet, NeedsAContiguousNetmaskAndSurvivesAnyPrefix) {
    EXPECT_EQ(IPv4Subnet::fromNetmask(ip("192.168.1.10"), ip("255.255.255.0"))->network(), net("192.168.1.0/24"));
    EXPECT_FALSE(IPv4Subnet::fromNetmask(ip("192.168.1.10"), ip("255.0.255.0")));
    // Decoding lets the prefix 99 through, and network() must cope: it treats it as 32 and yields
    // the single host.
    auto odd = decodeJson<IPv4Subnet>(R"({"address":"10.0.0.1","prefixLength":99})", JsonStyle::helper);
    EXPECT_EQ(odd.network(), net("10.0.0.1"));
}

TEST(DomainName, CleansWhatUsersPaste) {
    // The "@" in the query must not be mistaken for the end of the user name, so the path has to
    // be cut off before the user part is sought. Repeated wildcards, outer dots and an empty port
    // go too.
    for (auto text : {"  HTTPS://me@Example.COM:8443/path?q=a@b#top ", "*.*.example.com", ".*.example.com..",
                      "example.com:", "example.com:８０"}) {
        EXPECT_EQ(DomainName::fromUserInput(text), domain("example.com")) << text;
    }
    for (auto text : {"", "   ", ".", "*.", "http://"}) EXPECT_FALSE(DomainName::clean(text)) << text;
    // Only a numeric port is cut off. The result is cleaned text, not necessarily a valid name.
    EXPECT_EQ(DomainName::clean("example.com:http"), "example.com:http");
}

TEST(DomainName, KnowsValidNames) {
    std::string label(63, 'a');
    // Three labels of 63, three dots and 61 more letters make 253, the longest name allowed.
    std::string longest = label + "." + label + "." + label + "." + std::string(61, 'a');
    for (const std::string& text :
         std::vector<std::string>{"a--b.com", "_sip._tcp.x", "localhost", "1.2.3.x", longest}) {
        EXPECT_TRUE(DomainName::isValid(text)) << text;
    }
    // Capitals are refused because a valid name is already in its cleaned form, and a numeric last
    // label because it could be read as an address. longest + "a" has a last label of just 62
    // letters, so it fails by its total of 254.
    for (const std::string& text :
         std::vector<std::string>{"", "a..b", "a.", "-a.com", "a-.com", "a b.com", "../x", "A.com", "1.2.3.4", "x.123",
                                  "пример.рф", label + "a", longest + "a"}) {
        EXPECT_FALSE(DomainName::isValid(text)) << text;
    }
}

TEST(DomainName, CoversWholeLabelsOnly) {
    for (auto text : {"example.com", "a.b.example.com"}) EXPECT_TRUE(domain("example.com").covers(domain(text)));
    // "badexample.com" ends with the same letters but not at a dot, so a bare suffix comparison
    // would be wrong. A parent such as "com" is not covered either.
    for (auto text : {"badexample.com", "com"}) EXPECT_FALSE(domain("example.com").covers(domain(text)));
}

TEST(NetJson, RepairsNothingOnTheWayIn) {
    EXPECT_EQ(encodeJson(net("10.0.0.0/8"), JsonStyle::document), R"("10.0.0.0/8")");
    // Case is the one thing evened out on decoding; the blank, the host bits and the wildcard
    // below are refused, though the routines for user input would accept or mend some of them.
    EXPECT_EQ(decodeJson<DomainName>(R"("Example.COM")", JsonStyle::helper), domain("example.com"));
    expectRefusal<IPv4Address>(R"(" 10.0.0.1")", "Не IPv4-адрес:  10.0.0.1");
    expectRefusal<IPv4Network>(R"("10.0.0.1/8")", "Не сеть IPv4: 10.0.0.1/8");
    expectRefusal<DomainName>(R"("*.example.com")", "Не доменное имя: *.example.com");
}

} // namespace
} // namespace nimbrel::test
