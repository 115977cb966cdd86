/*
 * Checks how a routing table picks a route for an address, which route specs it contains, and how
 * routes and specs are written as text and JSON. One constant table serves the lookup and
 * containment tests, and the replacement test borrows rows from it by position, so moving a row
 * changes what several tests mean. Expected values are spelled out by hand, except for the batch
 * search, which is compared with the one-by-one search.
 */
#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "support/Platform/FakeRoutes.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using Kind = KernelRoute::Kind;

const RoutingTable table({
    {net("0.0.0.0/0"), Kind::gateway, "en9", ip("172.16.0.1"), true},
    {net("0.0.0.0/0"), Kind::gateway, "en0", ip("192.168.1.1"), false, "default"},
    {net("10.9.0.0/16"), Kind::reject, "lo0", ip("127.0.0.1")},
    {net("0.0.0.0/0"), Kind::link, "en1"},
    {net("10.0.0.0/8"), Kind::link, "ppp0"},
    {net("10.1.2.3"), Kind::gateway, "utun5"},
});

TEST(RoutingTable, AnAddressTakesTheFirstOfTheMostSpecificRoutes) {
    EXPECT_EQ(table.lookup(ip("8.8.8.8")), (RouteLookup{"en0", "192.168.1.1", false, "default"}));
    EXPECT_EQ(table.lookup(ip("10.1.2.4")), (RouteLookup{"ppp0", std::nullopt, false, "10.0.0.0/8"}));
    EXPECT_EQ(table.lookup(ip("10.1.2.3")), (RouteLookup{"utun5", std::nullopt, false, "10.1.2.3"}));
    EXPECT_EQ(table.lookup(ip("10.9.1.1")), (RouteLookup{"lo0", std::nullopt, true, "10.9.0.0/16"}));
    EXPECT_EQ(RoutingTable().lookup(ip("8.8.8.8")), std::nullopt);
    EXPECT_THAT(table.entries(net("0.0.0.0/0")), ElementsAre(table.entries()[1], table.entries()[3]));
}

TEST(RoutingTable, ContainsOnlyWhatASpecDescribes) {
    // The default route on en0 has a gateway as well, so a spec may name it by either the
    // interface or the gateway address.
    for (const RouteSpec& spec : {route("0.0.0.0/0", "en0"), route("0.0.0.0/0", "en1"),
                                  route("0.0.0.0/0", "192.168.1.1"), route("10.9.0.0/16", "reject")}) {
        EXPECT_TRUE(table.contains(spec)) << spec.description();
    }
    for (const RouteSpec& spec :
         {route("0.0.0.0/0", "en9"), route("0.0.0.0/0", "reject"), route("10.9.0.0/16", "127.0.0.1"),
          route("10.9.0.0/16", "lo0"), route("10.0.0.0/9", "ppp0")}) {
        EXPECT_FALSE(table.contains(spec)) << spec.description();
    }
}

TEST(RoutingTable, FindsSpecsInOrderOfDestinationAsOneByOne) {
    std::vector<RouteSpec> specs{
        route("0.0.0.0/0", "en9"),         route("0.0.0.0/0", "en0"),      route("0.0.0.0/0", "reject"),
        route("0.0.0.0/0", "192.168.1.1"), route("0.0.0.0/0", "en1"),      route("10.0.0.0/8", "ppp0"),
        route("10.0.0.0/9", "ppp0"),       route("10.1.2.3", "utun5"),     route("10.1.2.3", "utun5"),
        route("10.9.0.0/16", "lo0"),       route("10.9.0.0/16", "reject"), route("10.9.0.0/16", "standby"),
        route("200.0.0.0/8", "en0")};
    // The batch search expects its specs in order of destination, so they are sorted first. The
    // list has a duplicate, several targets for one destination, and destinations absent from the
    // table, both in the middle and at the end.
    std::ranges::sort(specs);
    // These are pointers into specs, which must not be sorted or resized from here on.
    auto each = mapped(specs, [](const RouteSpec& spec) { return &spec; });
    EXPECT_EQ(table.containsEach(each), mapped(specs, [](const RouteSpec& spec) { return table.contains(spec); }));
    // Without this, the comparison above would also hold if both searches found nothing.
    EXPECT_THAT(table.containsEach(each), testing::Contains(true));
    EXPECT_THAT(RoutingTable().containsEach(each), testing::Each(false));
}

TEST(KernelRoute, KeepsWhatTheListingWroteAndOtherwiseWritesItself) {
    const KernelRoute plain(net("10.0.0.0/8"), Kind::gateway, "en0", ip("192.168.1.1"));
    EXPECT_EQ(plain.label(), "10.0.0.0/8");
    EXPECT_EQ(plain.gatewayLabel(), "192.168.1.1");
    EXPECT_EQ(KernelRoute(net("10.0.0.0/8"), Kind::link, "ppp0").gatewayLabel(), "ppp0");

    // The two last arguments are the texts of the listing. They replace the computed labels and
    // take part in equality, so a different spelling of the same destination makes a different
    // route.
    const KernelRoute written(net("10.0.0.0/8"), Kind::gateway, "en0", ip("192.168.1.1"), false, "10/8", "link#4");
    EXPECT_EQ(written.label(), "10/8");
    EXPECT_EQ(written.gatewayLabel(), "link#4");
    EXPECT_NE(written, plain);
    // Written as it would be anyway, it is the same route.
    EXPECT_EQ(
        KernelRoute(net("10.0.0.0/8"), Kind::gateway, "en0", ip("192.168.1.1"), false, "10.0.0.0/8", "192.168.1.1"),
        plain);
}

TEST(RouteManaging, ReplacingDeletesEachOccupantByItsOwnTarget) {
    FakeRoutes routes;
    const auto& listed = table.entries();
    // Deletions use the destination of the new route, not those of the occupants, and take the
    // target from each occupant: row 1 gives its gateway, row 2 reject, and row 5, which has no
    // gateway address, its interface. The addition comes last.
    EXPECT_TRUE(routes.replace(route("1.2.3.4", "utun3"), {listed[1], listed[2], listed[5]}).succeeded());
    EXPECT_THAT(routes.takeChanges(), ElementsAre("delete 1.2.3.4/32 → 192.168.1.1", "delete 1.2.3.4/32 → reject",
                                                  "delete 1.2.3.4/32 → utun5", "add 1.2.3.4/32 → utun3"));
    EXPECT_TRUE(routes.replace(route("1.2.3.4", "utun3"), {}).succeeded());
}

TEST(RouteSpec, NamesAHostByItsBareAddressAndANetworkWithItsPrefix) {
    const std::pair<RouteSpec, std::string> cases[] = {
        {route("203.0.113.5", "192.168.1.1"), "203.0.113.5 → 192.168.1.1"},
        {route("1.2.3.4", "reject"), "1.2.3.4 → reject"},
        {route("10.0.0.53", "ppp0"), "10.0.0.53 → ppp0"},
        {route("10.0.0.0/8", "utun4"), "10.0.0.0/8 → utun4"},
        {route("0.0.0.0/0", "utun4"), "0.0.0.0/0 → utun4"},
    };
    for (const auto& [spec, text] : cases) EXPECT_EQ(spec.description(), text);
}

TEST(RouteSpec, KeepsItsFormInTheLedger) {
    // The text of a target decides its kind: an address is a gateway, the word reject stands for
    // itself, and ppp0 is taken as an interface.
    const std::pair<RouteSpec, std::string> cases[] = {
        {route("10.0.0.0/8", "ppp0"), R"({"interface":{"_0":"ppp0"}})"},
        {route("10.0.0.0/8", "1.1.1.1"), R"({"gateway":{"_0":"1.1.1.1"}})"},
        {route("10.0.0.0/8", "reject"), R"({"reject":{}})"},
    };
    for (const auto& [spec, target] : cases) {
        // The slash is escaped in the stored form, and the raw string keeps that backslash for an
        // exact comparison.
        const std::string text = R"({"destination":"10.0.0.0\/8","target":)" + target + "}";
        EXPECT_EQ(encodeJson(spec, JsonStyle::helper), text);
        EXPECT_EQ(decodeJson<RouteSpec>(text, JsonStyle::helper), spec);
    }
}

} // namespace
} // namespace nimbrel::test
