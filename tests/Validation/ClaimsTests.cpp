/*
 * Checks the lookups that tell who already holds a network, a domain, a server address or a name.
 * The first test exercises the table of networks alone, the second the claims collected from a
 * whole configuration. In both, a search can leave out one owner, so that a record under check
 * does not conflict with itself.
 */
#include <gmock/gmock.h>

#include "Validation/Claims.h"

namespace nimbrel::test {
namespace {

using namespace ConfigurationValidator;

IPv4Network network(const char* text) {
    return IPv4Network::parse(text).value();
}

TEST(OwnedNetworks, FindTheFirstOfAnyOwnerButTheOneLeftOut) {
    constexpr OwnedNetworks::Owner a = 0, b = 1, c = 2;
    OwnedNetworks networks;
    // Expected results are positions in this list, so its order matters: 0 is the /8 of a, 1 to 3
    // are the same /16 held by b, a and c, and 4 is the /24 of a.
    for (auto [text, owner] : std::vector<std::pair<const char*, OwnedNetworks::Owner>>{
             {"10.0.0.0/8", a}, {"10.1.0.0/16", b}, {"10.1.0.0/16", a}, {"10.1.0.0/16", c}, {"10.2.3.0/24", a}}) {
        networks.add(network(text), owner);
    }
    struct Case {
        const char* searched;
        std::optional<OwnedNetworks::Owner> left;
        std::optional<std::uint32_t> equal;
        std::optional<std::uint32_t> overlapping;
    };
    for (const Case& search : std::vector<Case>{{"10.1.0.0/16", std::nullopt, 1, 0},
                                                {"10.1.0.0/16", a, 1, 1},
                                                {"10.1.0.0/16", b, 2, 0},
                                                {"10.1.2.0/24", a, std::nullopt, 1},
                                                {"10.0.0.0/8", a, std::nullopt, 1},
                                                {"10.2.0.0/16", a, std::nullopt, std::nullopt},
                                                {"10.2.0.0/16", b, std::nullopt, 0},
                                                {"11.0.0.0/8", std::nullopt, std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << search.searched << " without " << search.left.value_or(9));
        EXPECT_EQ(networks.firstEqual(network(search.searched), search.left), search.equal);
        EXPECT_EQ(networks.firstOverlapping(network(search.searched), search.left), search.overlapping);
    }
}

/// Each record is checked against all the others, as it was when every check built the claims of all but its own.
TEST(Claims, LeaveOutOnlyWhatTheRecordItselfOwns) {
    NimbrelConfiguration configuration;
    InternalProfile first{.id = UUID::random(), .name = "First", .host = "10.9.0.1", .username = "u"};
    first.addresses = {"10.1.0.0/16"};
    first.domains = {"a.example"};
    // A copy, so both profiles claim the same network and domain; a search without the second must
    // still find the first.
    InternalProfile second = first;
    second.id = UUID::random(), second.name = "first", second.host = "192.0.2.1";
    configuration.profiles = {first, second};
    configuration.directList.domains = {"b.example"};
    Claims claims(configuration);

    auto left = claims.ownerOf(second.id);
    ASSERT_TRUE(left);
    EXPECT_EQ(claims.networkEqualTo(network("10.1.0.0/16"), left)->owner.profileID, first.id);
    EXPECT_EQ(claims.ownerOfDomain(DomainName::parse("a.example").value(), left)->profileID, first.id);
    // The direct list is an owner without a profile: an owner is found, but its profile id is
    // empty.
    EXPECT_EQ(claims.ownerOfDomain(DomainName::parse("b.example").value(), left)->profileID, std::nullopt);
    EXPECT_EQ(claims.serverIn(network("10.9.0.0/16"), left)->profileID, first.id);
    EXPECT_EQ(claims.serverIn(network("192.0.2.0/24"), left), nullptr) << "its own server";
    EXPECT_TRUE(claims.isNameTaken("first", ProfileKind::internal, second.id)) << "names are compared by their key";
    EXPECT_TRUE(claims.isNameTaken("first", ProfileKind::exit, first.id)) << "a record of another kind is a rival";
    configuration.profiles.pop_back();
    // With the second profile gone, the name is held only by the record being checked, which does
    // not count against itself.
    EXPECT_FALSE(Claims(configuration).isNameTaken("first", ProfileKind::internal, first.id));
}

} // namespace
} // namespace nimbrel::test
