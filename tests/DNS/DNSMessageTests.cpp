/*
 * Checks how DNS messages are written and read, byte by byte, and then what is made of the result.
 * Messages are given as hex, so positions matter: a compression pointer counts from the first byte
 * of the message. Damaged input must end in a DecodeError, whose kind faultOf turns into a value
 * to compare. Later tests build Response values directly and follow aliases to addresses.
 */
#include <gtest/gtest.h>

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "DNS/DNSLookup.h"
#include "support/DNS/Messages.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using namespace DNSMessage;
using enum DecodeError::Kind;

template <class Read>
std::optional<DecodeError::Kind> faultOf(Read read) try {
    read();
    return std::nullopt;
} catch (const DecodeError& error) {
    return error.kind;
}

/// Pointers that each lead to the next, and then the name "a".
Bytes pointerChain(int pointers) {
    Bytes chain;
    // The pointer sits at offset 2 * (index - 1) and names the offset right behind itself. Two
    // pointers give c002 c004 01 61 00.
    for (int index = 1; index <= pointers; ++index) append16(chain, static_cast<std::uint16_t>(0xC000 + 2 * index));
    append(chain, hex("01 61 00"));
    return chain;
}

TEST(DNSMessage, EncodesAQuery) {
    EXPECT_EQ(
        encodeQuery(0x1234, "mail.example", typeA, 1232),
        hex("1234 0100 0001 0000 0000 0001  04 6d61696c 07 6578616d706c65 00 0001 0001  00 0029 04d0 00000000 0000"));
    EXPECT_EQ(dnsQuery(".a..b."), dnsQuery("a.b"));
    EXPECT_EQ(dnsQuery(std::string(70, 'x')), dnsQuery(std::string(63, 'x')));
    // 12 bytes of header, 1 for the root name, 4 for type and class and 11 for the additional
    // record.
    EXPECT_EQ(dnsQuery(".").size(), 28U);
}

TEST(DNSMessage, DecodesACompressedReplyAndRefusesEveryTruncationOfIt) {
    // The question name starts at offset 12 and its "ex" at 14, hence c00c and c00e; the alias
    // target starts at 34, hence c022. The byte ff is not UTF-8 and reads as U+FFFD. An address
    // record of two bytes is kept without an address, and the records counted for the later
    // sections need not follow.
    Bytes reply =
        hex("beef 8383 0001 0003 0009 0009  01 57 02 6578 00 0001 0001"
            "c00c 0005 0001 0000012c 0004 01ff c00e"
            "c022 0001 0001 ffffffff 0004 c0000201"
            "c022 0001 0001 00000001 0002 abcd");
    Response expected{.id = 0xBEEF, .isResponse = true, .truncated = true, .rcode = 3, .questionName = "W.ex"};
    expected.answers = {aliasRecord("W.ex", "\uFFFD.ex", 300),
                        addressRecord("\uFFFD.ex", "192.0.2.1", UINT32_MAX),
                        {.name = "\uFFFD.ex", .type = typeA, .ttl = 1}};
    EXPECT_EQ(decode(reply), expected);
    EXPECT_EQ(decode(Bytes(12)), Response{});

    for (auto end = reply.begin(); end != reply.end(); ++end) {
        EXPECT_THROW(decode(Bytes(reply.begin(), end)), DecodeError) << end - reply.begin();
    }
}

TEST(DNSMessage, NamesTheFaultOfADamagedName) {
    // A label that runs past the end is badName, but a missing length byte or half a pointer is
    // truncatedMessage. A length byte with the top bits 01 or 10 is neither label nor pointer.
    const std::pair<Bytes, DecodeError::Kind> cases[] = {
        {{}, truncatedMessage},          {hex("01 61"), truncatedMessage},
        {hex("c0"), truncatedMessage},   {hex("40 00"), badName},
        {hex("bf 00"), badName},         {hex("05 616263"), badName},
        {hex("c0 00"), compressionLoop}, {pointerChain(32), compressionLoop},
        {hex("c0 02"), compressionLoop},
    };
    for (const auto& [bytes, fault] : cases)
        EXPECT_EQ(faultOf([&] { readName(bytes, 0); }), fault) << hexEncoded(bytes);

    auto [name, next] = readName(pointerChain(31), 0);
    EXPECT_EQ(name, "a");
    // Reading resumes behind the first pointer, not behind the name it led to.
    EXPECT_EQ(next, 2U);
}

TEST(DNSMessage, RefusesANameOfMoreThan255Bytes) {
    std::string label = std::string(63, 'x') + ".";
    // With length bytes and the closing zero this is 3 * 64 + 62 + 1 = 255 bytes.
    std::string longest = label + label + label + std::string(61, 'x');
    EXPECT_EQ(decode(dnsQuery(longest)).questionName, longest);
    EXPECT_EQ(faultOf([&] { decode(dnsQuery(longest + "x")); }), badName);

    Bytes extendedByPointer = dnsQuery(longest);
    append(extendedByPointer, hex("01 61 c00c"));
    // The limit counts the assembled name: 2 bytes here and 255 behind the pointer.
    EXPECT_EQ(faultOf([&] { readName(extendedByPointer, extendedByPointer.size() - 4); }), badName);
}

TEST(DNSMessage, FollowsAliasesInAnyOrder) {
    Response response{
        .answers = {aliasRecord("Host.Example", "cdn.example", 300), aliasRecord("cdn.example", "Edge.example", 60),
                    addressRecord("other.example", "192.0.2.9", 1), addressRecord("edge.example", "192.0.2.1", 120)}};
    // The lowest TTL on the path counts, here of 300, 60 and 120. The 1 belongs to a name off the
    // path.
    FoundAddresses expected{{ip("192.0.2.1")}, 60};
    EXPECT_EQ(addresses(response, "host.example."), expected);
    std::ranges::reverse(response.answers);
    // A repeated address adds no entry, and its TTL of 5 does not lower the result.
    response.answers.push_back(addressRecord("edge.example", "192.0.2.1", 5));
    EXPECT_EQ(addresses(response, "HOST.example"), expected);

    Response loop{.answers = {aliasRecord("a", "b"), aliasRecord("b", "a")}};
    EXPECT_EQ(addresses(loop, "a"), FoundAddresses{});
}

TEST(DNSMessage, GivesUpABackwardsChainAfterTenLinks) {
    Response response{.answers = {addressRecord("n0", "192.0.2.1")}};
    for (int link = 1; link <= 11; ++link) {
        response.answers.push_back(aliasRecord(fmt::format("n{}", link), fmt::format("n{}", link - 1)));
    }
    EXPECT_EQ(addresses(response, "n10").addresses.size(), 1U);
    EXPECT_EQ(addresses(response, "n11").addresses.size(), 0U);
}

TEST(DNSLookup, SummarisesAndCodesItself) {
    DNSLookup lookup{"a.example", ip("10.0.0.1"), DNSLookup::Status::ok, {ip("192.0.2.1"), ip("192.0.2.2")}};
    EXPECT_EQ(lookup.summary(), "192.0.2.1, 192.0.2.2");
    std::string json =
        R"({"addresses":["192.0.2.1","192.0.2.2"],"name":"a.example","server":"10.0.0.1","status":"ok"})";
    EXPECT_EQ(encodeJson(lookup, JsonStyle::helper), json);
    EXPECT_EQ(decodeJson<DNSLookup>(json, JsonStyle::helper), lookup);

    lookup.detail = "send: no route";
    lookup.status = DNSLookup::Status::networkError;
    EXPECT_EQ(lookup.summary(), "send: no route");
    // The detail is still set, but a timeout has its own text.
    lookup.status = DNSLookup::Status::timeout;
    EXPECT_EQ(inEnglish([&] { return lookup.summary(); }), "DNS did not respond");
}

} // namespace
} // namespace nimbrel::test
