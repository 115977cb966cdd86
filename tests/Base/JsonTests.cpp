/*
 * Checks how described structs, enums and variants are turned into JSON and back: the exact text
 * of each style, the limits of numbers, and the kind and place of each error. The small types
 * declared first each show one coding rule, and the BOOST_DESCRIBE lines give the coder their
 * member names. Decoding mostly goes through read, which fixes the helper style, and refusal
 * builds on it to hand back the error for inspection.
 */
#include <gmock/gmock.h>

#include "Base/JsonCoding.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using namespace std::string_literals;
using Kind = DecodingError::Kind;

enum class Colour { red, green };
BOOST_DESCRIBE_ENUM(Colour, red, green)

struct Server {
    std::string name;
    std::uint16_t port = 0;
    std::optional<Date> seen;
    std::map<UUID, Colour> marks;
    bool operator==(const Server&) const = default;
};
// Keys are written in alphabetical order, not in this one: the expected texts begin with marks.
BOOST_DESCRIBE_STRUCT(Server, (), (name, port, seen, marks))

struct Fleet {
    // An absent or null key leaves the member's initial value, such as 7 for size, but a value of
    // the wrong type is still refused. Server lacks this switch, so a missing port is an error
    // there.
    static constexpr bool missingKeysTakeDefaults = true;
    std::vector<Server> servers;
    int size = 7;
};
BOOST_DESCRIBE_STRUCT(Fleet, (), (servers, size))

struct Stop {
    static constexpr std::string_view caseName = "stop";
};
struct Move {
    static constexpr std::string_view caseName = "move";
    // These replace the member names by position, steps becoming "_0" and fast "_1", so they have
    // to follow the order of the description below.
    static constexpr std::array jsonKeys{"_0", "_1"};
    int steps = 0;
    std::optional<bool> fast;
};
BOOST_DESCRIBE_STRUCT(Move, (), (steps, fast))
using Order = std::variant<Stop, Move>;

template <class T>
T read(std::string_view text) {
    return decodeJson<T>(text, JsonStyle::helper);
}

// Text that decodes without an error raises logic_error, so a wrongly accepted input fails the
// test and names itself. Exceptions of other types pass through.
template <class T>
DecodingError refusal(std::string_view text) {
    try {
        read<T>(text);
    } catch (const DecodingError& error) {
        return error;
    }
    throw std::logic_error("accepted: " + std::string(text));
}

TEST(Json, WritesEachStyleExactlyAndReadsItBack) {
    // The date is 60 seconds after the start of 2001 in UTC. The styles write it as Unix seconds,
    // as the 60 seconds since 2001, and as ISO 8601 text. The helper style also escapes the slash.
    Server server{"a/б\n\x01\"", 443, Date{978307260}, {{uuid(0xAB), Colour::green}}};
    std::string indented = R"({
  "marks": {
    "00000000-0000-0000-0000-0000000000AB": "green"
  },
  "name": "a/б\n\u0001\"",
  "port": 443,
  "seen": )";
    std::map<JsonStyle, std::string> expected = {
        {JsonStyle::helper,
         R"({"marks":{"00000000-0000-0000-0000-0000000000AB":"green"},"name":"a\/б\n\u0001\"","port":443,"seen":978307260})"},
        {JsonStyle::profilesFile, indented + "60\n}"},
        {JsonStyle::document, indented + "\"2001-01-01T00:01:00Z\"\n}"},
    };
    for (const auto& [style, text] : expected) {
        EXPECT_EQ(encodeJson(server, style), text);
        EXPECT_EQ(decodeJson<Server>(text, style), server);
    }
}

TEST(Json, WritesOnlyWhatCanBeReadAgain) {
    // Large whole numbers are written out in digits without an exponent, and negative zero loses
    // its sign.
    EXPECT_EQ(encodeJson(std::vector{0.1, 1e21, -0.0}, JsonStyle::helper), "[0.1,1000000000000000000000,0]");
    // JSON has no infinity, so null stands in for it; a byte that is not UTF-8 becomes U+FFFD.
    EXPECT_EQ(encodeJson(std::numeric_limits<double>::infinity(), JsonStyle::helper), "null");
    EXPECT_EQ(encodeJson("a\xFF", JsonStyle::helper), "\"a\uFFFD\"");
}

TEST(Json, IntegersAreExactOrRefused) {
    // A fraction of zero still makes a whole number. The limits below need all 64 bits, which a
    // detour through double would round.
    EXPECT_EQ(read<std::uint16_t>("443.0"), 443);
    EXPECT_EQ(read<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(read<std::int64_t>("-9223372036854775808"), INT64_MIN);
    for (auto text : {"443.5", "65536", "-1", "1e300"})
        EXPECT_EQ(refusal<std::uint16_t>(text).kind, Kind::dataCorrupted);
    // One past each limit. As a double the second would round to the lowest int64 and seem to fit.
    for (auto text : {"9223372036854775808", "-9223372036854775809"}) {
        EXPECT_EQ(refusal<std::int64_t>(text).kind, Kind::dataCorrupted);
    }
    for (auto text : {"true", "\"1\""}) EXPECT_EQ(refusal<int>(text).kind, Kind::typeMismatch);
}

TEST(Json, RefusesWhatIsNoJsonWithoutQuotingIt) {
    // The s suffix keeps the zero byte inside its string; as a plain literal it would end after
    // "{}", which is valid. The last text is well formed but nested 200000 deep, where unbounded
    // recursion could exhaust the stack.
    for (const std::string& text : {""s, R"({"password":"hunter2)"s, "{}\0hunter2"s, "{} hunter2"s, "\"\xFF\""s,
                                    R"("\uD800")"s, "1e999"s, std::string(200000, '[') + std::string(200000, ']')}) {
        DecodingError error = refusal<Json>(text);
        EXPECT_EQ(error.kind, Kind::dataCorrupted);
        EXPECT_THAT(error.what(), Not(testing::HasSubstr("hunter2")));
    }
}

TEST(Json, ErrorsNameTheirPlace) {
    // The unknown key is ignored, so this server decodes and the error has to come from the second
    // one, at index 1.
    std::string good = R"({"name":"","port":1,"seen":null,"marks":{},"unknown":1})";
    auto fleetWith = [&](const std::string& second) { return R"({"servers":[)" + good + "," + second + "]}"; };

    DecodingError missing = refusal<Fleet>(fleetWith(R"({"name":""})"));
    EXPECT_EQ(missing.kind, Kind::keyNotFound);
    EXPECT_EQ(missing.missingKey, "port");
    // For a missing key the path ends at the object that lacks it, while for a null value it
    // includes the key itself.
    EXPECT_EQ(missing.path, (DecodingError::Path{"servers", 1U}));

    DecodingError null = refusal<Fleet>(fleetWith(R"({"name":null})"));
    EXPECT_EQ(null.kind, Kind::valueNotFound);
    EXPECT_EQ(null.path, (DecodingError::Path{"servers", 1U, "name"}));

    EXPECT_EQ(read<Fleet>(R"({"size":null})").size, 7);
    EXPECT_EQ(refusal<Fleet>(R"({"size":"7"})").kind, Kind::typeMismatch);
}

TEST(Json, AVariantIsAnObjectWithExactlyOneKnownKey) {
    // An empty optional is left out rather than written as null, so Move{2} has no "_1".
    EXPECT_EQ(encodeJson(std::vector<Order>{Stop{}, Move{2}}, JsonStyle::helper), R"([{"stop":{}},{"move":{"_0":2}}])");
    // Unknown keys do not count towards the one that is expected; no known key and two known keys
    // are refused alike.
    EXPECT_EQ(std::get<Move>(read<Order>(R"({"other":1,"move":{"_0":2,"_1":true}})")).fast, true);
    for (auto text : {R"({"other":{}})", R"({"stop":{},"move":{"_0":2}})"}) {
        EXPECT_STREQ(refusal<Order>(text).what(), "Invalid number of keys found, expected one.");
    }
    EXPECT_EQ(refusal<Order>(R"({"stop":null})").kind, Kind::valueNotFound);
}

} // namespace
} // namespace nimbrel::test
