/*
 * Checks HoldServer::refusalOf on hand-built IPv4 packets. A UDP or TCP packet to the server's
 * address must yield a complete ICMP port-unreachable answer, and other input none. Both checksums
 * are verified by summing.
 */
#include "Platform/Linux/HoldServer.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

/// Zero where the checksum over the bytes is right.
std::uint16_t foldedSum(ByteView bytes) {
    std::uint32_t sum = 0;
    for (std::size_t index = 0; index < bytes.size(); index += 2) {
        // Bytes pair up high byte first, and an odd last byte counts as if a zero followed it.
        sum += (bytes[index] << 8) + (index + 1 < bytes.size() ? bytes[index + 1] : 0);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Words that include their own correct checksum fold to 0xFFFF, whose complement is 0.
    return static_cast<std::uint16_t>(~sum);
}

/// An IPv4 packet from 192.0.0.8 with a header of 20 bytes and 12 of payload.
Bytes packet(std::uint8_t protocol, std::uint8_t lastOfDestination) {
    return {0x45, 0,    0, 32, 0, 1,  0x40, 0, 64,   protocol, 0, 0, 192, 0, 0, 8, 192, 0, 0, lastOfDestination,
            0xd4, 0x31, 0, 53, 0, 12, 0,    0, 0x12, 0x34,     1, 0};
}

TEST(HoldServer, RefusesWhatIsSentToItsAddressAsAPortWhereNobodyListens) {
    for (std::uint8_t protocol : {17, 6}) {
        Bytes sent = packet(protocol, 53);
        auto refusal = HoldServer::refusalOf(sent).value();
        ASSERT_EQ(refusal.size(), 20U + 8 + 20 + 8) << "the header and 8 bytes of the datagram are quoted";
        // The total length is 20 + 8 + 20 + 8 = 56. Bytes 10 and 11 hold the checksum, which the
        // sum below covers.
        EXPECT_EQ(Bytes(refusal.begin(), refusal.begin() + 10), (Bytes{0x45, 0, 0, 56, 0, 0, 0, 0, 64, 1}));
        EXPECT_EQ(Bytes(refusal.begin() + 12, refusal.begin() + 20), (Bytes{192, 0, 0, 53, 192, 0, 0, 8}));
        EXPECT_EQ(foldedSum(ByteView(refusal).first(20)), 0);
        EXPECT_EQ(Bytes(refusal.begin() + 20, refusal.begin() + 22), (Bytes{3, 3})) << "port unreachable";
        EXPECT_EQ(foldedSum(ByteView(refusal).subspan(20)), 0);
        EXPECT_EQ(Bytes(refusal.begin() + 28, refusal.end()), Bytes(sent.begin(), sent.begin() + 28));
    }
    Bytes cut = packet(17, 53);
    cut.resize(19);
    // In turn: ICMP, another address, a header one byte short of 20, and nothing at all.
    for (const Bytes& ignored : {packet(1, 53), packet(17, 54), cut, Bytes{}}) {
        EXPECT_EQ(HoldServer::refusalOf(ignored), std::nullopt);
    }
}

} // namespace
} // namespace nimbrel::test
