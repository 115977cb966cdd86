/*
 * Pins down the basic value types: Unicode text, dates, time zones, UUIDs, byte codings and
 * cryptographic checks. Most tests compare literals with literals and pair accepted input with
 * near misses, for which the parsers return an empty result. The time zone test changes the TZ
 * variable of the whole process and therefore puts it back.
 */
#include <gmock/gmock.h>

#include <cstdlib>

#include "Base/Crypto.h"
#include "Base/ScopeExit.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;

TEST(Text, FollowsUnicode) {
    EXPECT_EQ(Text::lowercased("ОФИС Ё A"), "офис ё a");
    // One letter becomes two, so a change of case can change the length.
    EXPECT_EQ(Text::uppercased("straße"), "STRASSE");
    EXPECT_EQ(Text::composed("и\u0306"), "й");
    // A character here is what a reader sees as one: a letter with its combining mark, a flag made
    // of two code points, or a CR LF pair. So the prefix of 2 below keeps three code points.
    EXPECT_THAT(Text::characters("и\u0306🇩🇪\r\na"), ElementsAre("и\u0306", "🇩🇪", "\r\n", "a"));
    EXPECT_EQ(Text::prefix("и\u0306од", 2), "и\u0306о");
    EXPECT_TRUE(Text::containsAny("a\u202Eb", Text::isControl));
}

TEST(Text, BlanksLeaveLineBreaksAlone) {
    // The trailing space goes, but trimming stops at the line break before it, whereas
    // trimWhitespace takes line breaks and U+2028 too.
    EXPECT_EQ(Text::trimBlanks("\u00A0\t a b\n "), "a b\n");
    EXPECT_EQ(Text::trimWhitespace("\u2028 a b\r\n"), "a b");
    EXPECT_EQ(Text::trimWhitespace(" \n"), "");
    EXPECT_THAT(Text::splitNonEmpty(" a\u00A0\nб ", Text::isWhitespace), ElementsAre("a", "б"));
}

TEST(Text, SurvivesInvalidUTF8) {
    // Holds a lead byte without its second byte, a byte that UTF-8 does not use, and a three-byte
    // sequence cut after two. Each makes one U+FFFD, so with two spaces and the A there are 6
    // characters.
    std::string_view broken = " A\xD0 \xFF\xE2\x82";
    EXPECT_FALSE(Text::isValidUTF8(broken));
    EXPECT_EQ(Text::repaired(broken), " A\uFFFD \uFFFD\uFFFD");
    EXPECT_EQ(Text::trimBlanks(broken), broken.substr(1));
    EXPECT_EQ(Text::characterCount(broken), 6U);
    EXPECT_TRUE(Text::lowercased(Text::composed(broken)).starts_with(" a"));
}

TEST(Text, ParsesWholeNumbersOnly) {
    EXPECT_EQ(Text::parseInteger("+08"), 8);
    EXPECT_EQ(Text::parseInteger("-9223372036854775808"), INT64_MIN);
    // Includes a full-width digit and a number one above the largest int64.
    for (auto text : {"", "+", "+-1", " 1", "1 ", "1.0", "0x1", "９", "9223372036854775808"}) {
        EXPECT_FALSE(Text::parseInteger(text)) << text;
    }
    EXPECT_EQ(Text::parseDouble("12.5"), 12.5);
    for (auto text : {"12,5", "nan", "inf"}) EXPECT_FALSE(Text::parseDouble(text)) << text;
}

TEST(Date, ReadsAndWritesISO8601) {
    // 03:00:01.5 at an offset of three hours is 00:00:01.5 in UTC. Writing drops the fraction
    // rather than rounding, so 1.9 seconds give 01.
    EXPECT_EQ(Date::parseISO8601("2024-02-29T03:00:01.5+03:00"), Date{1709164801.5});
    EXPECT_EQ(Date{1709164801.9}.iso8601(), "2024-02-29T00:00:01Z");
    EXPECT_EQ(Date::parseISO8601(Date::distantPast().iso8601()), Date::distantPast());
    EXPECT_EQ(Date{1e300}.iso8601(), "9999-12-31T23:59:59Z");
    // In turn: no time, a day that 2023 lacks, hour 24, no zone, a point without digits, and an
    // offset beyond a day.
    for (auto text : {"2024-02-29", "2023-02-29T00:00:00Z", "2024-02-29T24:00:00Z", "2024-02-29T00:00:00",
                      "2024-02-29T00:00:00.Z", "2024-02-29T00:00:00+25:00"}) {
        EXPECT_FALSE(Date::parseISO8601(text)) << text;
    }
}

TEST(TimeZone, TheSystemZoneIsReadAnewAtEveryCall) {
    const char* before = std::getenv("TZ");
    // The old value is copied because setenv may invalidate the pointer that getenv gave. An unset
    // variable is unset again, not left empty.
    const ScopeExit restore([saved = before ? std::optional<std::string>(before) : std::nullopt] {
        saved ? ::setenv("TZ", saved->c_str(), 1) : ::unsetenv("TZ");
        tzset();
    });
    // POSIX counts offsets westwards, so MSK-3 is three hours ahead of UTC, and XYZ+5 is five
    // behind, at 19 on the day before. The second UTC0 would catch a zone remembered from the
    // previous round.
    for (auto [zone, hour] : {std::pair{"UTC0", 0}, {"MSK-3", 3}, {"UTC0", 0}, {"XYZ+5", 19}}) {
        ::setenv("TZ", zone, 1);
        EXPECT_EQ(TimeZone::system().civilTime(Date{0}).hour, hour) << zone;
    }
}

TEST(UUID, ReadsEitherCaseAndWritesUpperCase) {
    EXPECT_EQ(UUID::parse("0a1b2c3d-0000-4000-8000-00000000abCD")->description(),
              "0A1B2C3D-0000-4000-8000-00000000ABCD");
    for (auto text : {"0a1b2c3d00004000800000000000abcd", "0a1b2c3d-0000-4000-8000-00000000abcg",
                      "0a1b2c3d-0000-4000-8000-00000000ab--"}) {
        EXPECT_FALSE(UUID::parse(text)) << text;
    }
    EXPECT_NE(UUID::random(), UUID::random());
}

TEST(Bytes, CodingsAreStrict) {
    EXPECT_EQ(base64Encoded(Bytes{0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(base64Decoded("+/8="), (Bytes{0xFB, 0xFF}));
    // Refused are missing padding, the URL alphabet, a trailing line break and a byte outside
    // ASCII.
    for (auto text : {"+/8", "-_8=", "+/8=\n", "+\xFF\x38="}) EXPECT_FALSE(base64Decoded(text)) << text;
    for (auto text : {"abc", "0g", "ab "}) EXPECT_FALSE(hexDecoded(text)) << text;
}

TEST(Crypto, AgreesWithThePublishedVectors) {
    EXPECT_EQ(Crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // RFC 8032, test 2.
    Bytes key = *hexDecoded("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    Bytes signature = *hexDecoded(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    EXPECT_TRUE(Crypto::isValidSignature(signature, asBytes("r"), key));
    EXPECT_FALSE(Crypto::isValidSignature(signature, asBytes("s"), key));
    // An Ed25519 signature has 64 bytes, so one cut to 63 must be refused.
    EXPECT_FALSE(Crypto::isValidSignature(ByteView(signature).first(63), asBytes("r"), key));
}

} // namespace
} // namespace nimbrel::test
