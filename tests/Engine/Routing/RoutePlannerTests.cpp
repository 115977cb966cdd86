#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Engine/Routing/PacketFencePlan.h"
#include "Engine/Routing/RoutePlanner.h"
#include "support/Platform/FakeNetworkProbe.h"
#include "support/Platform/FakeRoutes.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Writes each route as destination, way and purpose, so that one list comparison covers content
// and order together.
std::vector<std::string> lines(const RoutePlan& plan) {
    return mapped(plan.routes, [](const PlannedRoute& route) {
        return routeText(route.spec) + " " + std::string(rawValue(route.purpose.kind()));
    });
}

InternalRouteInput office() {
    return {
        .id = uuid(1),
        .name = "Office",
        .server = ip("203.0.113.5"),
        .interface = "ppp0",
        .networks = {net("10.0.0.0/8")},
        .dnsServer = ip("10.0.0.53"),
        .resolved = {ip("10.1.2.3")},
        .blackhole = true,
    };
}

ExitRouteInput exitInput() {
    return {
        .id = uuid(9),
        .endpoint = ip("192.0.2.7"),
        .interface = "utun5",
        .blackhole = true,
        .directNetworks = {net("192.168.1.0/24"), net("198.51.100.0/24")},
        .directResolved = {ip("203.0.113.80"), ip("100.64.0.1"), ip("198.20.0.1")},
        .directDNS = {ip("192.168.1.1"), ip("127.0.0.53"), ip("9.9.9.9")},
        .internalNetworks = {net("198.20.0.0/16")},
    };
}

TEST(RoutePlanner, PlansEverySessionInOrderOfPrecedence) {
    RoutePlan plan = RoutePlanner::plan(homeNetwork(), {office()}, exitInput());
    EXPECT_THAT(lines(plan),
                ElementsAre("203.0.113.5/32 → 192.168.1.1 serverBypass", "192.0.2.7/32 → 192.168.1.1 serverBypass",
                            "10.0.0.0/8 → ppp0 tunnel", "10.0.0.53/32 → ppp0 tunnelDNS",
                            "10.1.2.3/32 → ppp0 tunnelResolved", "198.51.100.0/24 → 192.168.1.1 direct",
                            "203.0.113.80/32 → 192.168.1.1 direct", "9.9.9.9/32 → 192.168.1.1 directDNS",
                            "0.0.0.0/1 → utun5 exitWide", "128.0.0.0/1 → utun5 exitWide"));
    // Each server route belongs to the session it serves, first the profile and then the exit.
    EXPECT_EQ(plan.routes[0].purpose.owner(), uuid(1));
    EXPECT_EQ(plan.routes[1].purpose.owner(), uuid(9));
    EXPECT_THAT(plan.notes, ElementsAre("192.168.1.0/24 (прямо в интернет) и так в локальной сети"));
}

TEST(RoutePlanner, RefusesTheTrafficOfSessionsThatAreDown) {
    auto internal = office();
    internal.interface.reset();
    auto exit = exitInput();
    exit.interface.reset();
    // With no physical network there is no router to send anything to, so the server and direct
    // routes vanish and only refusals remain.
    EXPECT_THAT(lines(RoutePlanner::plan(std::nullopt, {internal}, exit)),
                ElementsAre("10.0.0.0/8 → reject blackhole", "10.1.2.3/32 → reject blackhole",
                            "10.0.0.53/32 → reject blackhole", "0.0.0.0/1 → reject exitBlackhole",
                            "128.0.0.0/1 → reject exitBlackhole"));

    // Without blackhole a session that is down leaves its destinations to whatever other routes
    // exist.
    internal.blackhole = exit.blackhole = false;
    EXPECT_THAT(RoutePlanner::plan(std::nullopt, {internal}, exit).routes, IsEmpty());
}

/// The packet filter refuses what the reject routes refuse, and lets through only what the plan sends straight out.
TEST(PacketFencePlan, FencesWhatTheRoutesFenceFromTheSamePlan) {
    // The fence receives the same sessions its plan was made from; inputs that differ would let
    // the two layers disagree.
    auto plan = [](const std::vector<InternalRouteInput>& internals, const std::optional<ExitRouteInput>& exit) {
        return PacketFencePlan::fence(RoutePlanner::plan(homeNetwork(), internals, exit), internals, exit,
                                      homeNetwork());
    };
    PacketFence connected = plan({office()}, exitInput());
    // The two servers and the local subnet must pass outside the tunnels, or the filter would cut
    // off the connections that carry them.
    EXPECT_THAT(connected.passing,
                ElementsAre(net("203.0.113.5/32"), net("192.0.2.7/32"), homeNetwork().subnet.network()));
    ASSERT_EQ(connected.zones.size(), 1U);
    EXPECT_EQ(connected.zones[0].tunnel, "ppp0");
    EXPECT_THAT(connected.zones[0].destinations,
                ElementsAre(net("10.0.0.0/8"), net("10.0.0.53/32"), net("10.1.2.3/32")));
    ASSERT_TRUE(connected.exit);
    EXPECT_THAT(connected.exit->allowed,
                testing::IsSupersetOf({net("203.0.113.5/32"), net("198.51.100.0/24"), net("203.0.113.80/32"),
                                       net("9.9.9.9/32"), homeNetwork().subnet.network()}));
    EXPECT_THAT(connected.exit->allowed, testing::Not(testing::Contains(net("100.64.0.1/32"))))
        << "what the plan does not send straight out";
    EXPECT_THAT(connected.ourLinks, ElementsAre("ppp0", "utun5"));

    auto starting = office();
    starting.interface.reset();
    // Until the link is up the zone names no tunnel, yet it must already exist, or traffic could
    // slip out during the start.
    EXPECT_EQ(plan({starting}, std::nullopt).zones.at(0).tunnel, std::nullopt) << "refused on every link";

    auto unfenced = office();
    unfenced.blackhole = false;
    auto exit = exitInput();
    exit.blackhole = false;
    EXPECT_TRUE(plan({unfenced}, exit).empty()) << "without blackhole, neither layer refuses";
    EXPECT_TRUE(plan({}, std::nullopt).empty());
}

// A gateway meant to be reached through the exit is refused while the exit is absent or down, even
// when the exit's direct networks list that very address. Once utun5 is up, its route leads there.
TEST(RoutePlanner, NeverSendsAGatewayBehindTheExitToTheRouter) {
    InternalRouteInput internal{.id = uuid(1), .server = ip("203.0.113.5"), .viaExit = true};
    ExitRouteInput exit{.id = uuid(9), .directNetworks = {net("203.0.113.5")}};
    EXPECT_THAT(lines(RoutePlanner::plan(homeNetwork(), {internal}, {})),
                ElementsAre("203.0.113.5/32 → reject serverBypass"));
    EXPECT_THAT(lines(RoutePlanner::plan(homeNetwork(), {internal}, exit)),
                ElementsAre("203.0.113.5/32 → reject serverBypass"));
    exit.interface = "utun5";
    EXPECT_EQ(lines(RoutePlanner::plan(homeNetwork(), {internal}, exit)).front(),
              "203.0.113.5/32 → utun5 serverBypass");
}

TEST(RoutePlanner, KeepsAStandbyBeneathWhatATunnelCarriesOrRefuses) {
    auto standing = [](InternalRouteInput internal, ExitRouteInput exit) {
        // Standby follows blackhole here, so a case without blackhole also asks for no standby on
        // that side.
        internal.standby = internal.blackhole;
        exit.standby = exit.blackhole;
        auto routes = filtered(RoutePlanner::plan(homeNetwork(), {internal}, exit).routes,
                               [](const PlannedRoute& route) { return route.purpose.isStandby(); });
        // The standbys of the exit's two halves have no owner and are shown as "exit"; the others
        // show the identifier of their session.
        return mapped(routes, [](const PlannedRoute& route) {
            return route.spec.description() + " " +
                   (route.purpose.owner() ? route.purpose.owner()->description() : "exit");
        });
    };
    auto up = office();
    up.viaExit = true;
    auto down = up;
    down.interface.reset();
    auto exitDown = exitInput();
    exitDown.interface.reset();
    auto noBlackhole = [](auto input) {
        input.blackhole = false;
        return input;
    };
    std::string profile = uuid(1).description();
    // The exit's own server: should the link take its route, the halves would carry the exit into itself.
    std::string exitServer = "192.0.2.7 → reject standby " + uuid(9).description();

    struct Case {
        const char* name;
        InternalRouteInput internal;
        ExitRouteInput exit;
        std::vector<std::string> expected;
    };
    // A gateway behind the exit is guarded when only the exit has blackhole, since it is the
    // exit's tunnel it would lose; the profile's own networks then get no standby. The DNS server
    // and resolved address swap places between up and down, as in the plan itself.
    const std::vector<Case> cases = {
        {"both up",
         up,
         exitInput(),
         {"203.0.113.5 → reject standby " + profile, exitServer, "10.0.0.0/8 → reject standby " + profile,
          "10.0.0.53 → reject standby " + profile, "10.1.2.3 → reject standby " + profile,
          "0.0.0.0/1 → reject standby exit", "128.0.0.0/1 → reject standby exit"}},
        // The same standbys while down, so that a tunnel's coming and going moves none of them.
        {"both down",
         down,
         exitDown,
         {"203.0.113.5 → reject standby " + profile, exitServer, "10.0.0.0/8 → reject standby " + profile,
          "10.1.2.3 → reject standby " + profile, "10.0.0.53 → reject standby " + profile,
          "0.0.0.0/1 → reject standby exit", "128.0.0.0/1 → reject standby exit"}},
        {"without blackhole", noBlackhole(up), noBlackhole(exitInput()), {}},
        {"only the exit's",
         noBlackhole(up),
         exitInput(),
         {"203.0.113.5 → reject standby " + profile, exitServer, "0.0.0.0/1 → reject standby exit",
          "128.0.0.0/1 → reject standby exit"}},
        // A gateway through the router has no tunnel to lose, nor have the direct routes.
        {"gateway through the router",
         office(),
         noBlackhole(exitInput()),
         {"10.0.0.0/8 → reject standby " + profile, "10.0.0.53 → reject standby " + profile,
          "10.1.2.3 → reject standby " + profile}},
    };
    for (const Case& each : cases) EXPECT_EQ(standing(each.internal, each.exit), each.expected) << each.name;

    // The rest of the plan is what it was without them.
    auto internal = office();
    auto exit = exitInput();
    RoutePlan without = RoutePlanner::plan(homeNetwork(), {internal}, exit);
    internal.standby = exit.standby = true;
    RoutePlan with = RoutePlanner::plan(homeNetwork(), {internal}, exit);
    // Standbys are appended after the ordinary routes. Cutting the longer plan to the shorter
    // one's length must therefore give the shorter plan exactly, in the same order.
    EXPECT_EQ(std::vector(with.routes.begin(), with.routes.begin() + std::ssize(without.routes)), without.routes);
    EXPECT_EQ(with.notes, without.notes);
}

TEST(RoutePlanner, KeepsTheStandbyBeneathTheWayToTheExitsServerWhileThereIsNoWay) {
    auto serverStandbys = [](const std::optional<PhysicalNetwork>& physical, bool standby) {
        auto exit = exitInput();
        exit.standby = standby;
        // Counts exact matches, so an expected 1 also rules out a duplicate.
        return std::ranges::count(RoutePlanner::plan(physical, {}, exit).routes,
                                  PlannedRoute{route("192.0.2.7", "standby"), RoutePurpose::standby(uuid(9))});
    };
    auto withoutRouter = homeNetwork();
    // A network with a subnet but no router is a state of its own, distinct from having no network
    // at all.
    withoutRouter.router.reset();
    auto serverOnTheLink = homeNetwork();
    serverOnTheLink.subnet = {ip("192.0.2.10"), 24};
    EXPECT_EQ(serverStandbys(homeNetwork(), true), 1);
    EXPECT_EQ(serverStandbys(std::nullopt, true), 1) << "the cable is out";
    EXPECT_EQ(serverStandbys(withoutRouter, true), 1) << "back, and no default route yet";
    EXPECT_EQ(serverStandbys(serverOnTheLink, true), 0) << "reached without a route of ours";
    EXPECT_EQ(serverStandbys(std::nullopt, false), 0);
}

TEST(RoutePlanner, NotesClashesAndDestinationsThatMustNotBeRouted) {
    InternalRouteInput first{
        .id = uuid(1),
        .name = "A",
        .server = ip("192.168.1.77"),
        .interface = "ppp0",
        .networks = {net("10.0.0.0/8"), net("10.0.0.0/8"), net("0.0.0.0/0"), net("169.254.0.0/16")},
        .resolved = {ip("192.168.1.10"), ip("192.168.1.1"), ip("172.16.0.1")},
    };
    InternalRouteInput second{
        .id = uuid(2), .name = "B", .interface = "ppp1", .networks = {net("10.0.0.0/8"), net("172.16.0.1")}};

    RoutePlan plan = RoutePlanner::plan(homeNetwork(), {first, second}, {});
    EXPECT_THAT(lines(plan), ElementsAre("10.0.0.0/8 → ppp0 tunnel", "172.16.0.1/32 → ppp1 tunnel"));
    EXPECT_THAT(plan.notes, ElementsAre("0.0.0.0/0 («A») пропущен: маршрут по умолчанию",
                                        "169.254.0.0/16 («A») пропущен: служебный адрес",
                                        "10.0.0.0/8 («B») уже направлен как «адрес профиля»",
                                        "192.168.1.10 (домен «A») пропущен: адрес самого Mac",
                                        "192.168.1.1 (домен «A») пропущен: роутер физической сети",
                                        "172.16.0.1 (домен «A») уже направлен как «адрес профиля»"));
}

TEST(RoutePlanner, JudgesSingleAddresses) {
    for (auto text : {"198.18.0.1", "240.0.0.1", "0.1.2.3", "192.0.0.8", "100.64.0.1", "255.255.255.255", "127.0.0.1",
                      "169.254.1.1", "224.0.0.1", "10.0.0.1", "8.8.4.4"}) {
        EXPECT_FALSE(RoutePlanner::acceptsDirectAnswer(ip(text), {net("8.8.4.0/24")})) << text;
    }
    EXPECT_TRUE(RoutePlanner::acceptsDirectAnswer(ip("203.0.113.80"), {}));

    for (auto text : {"127.0.0.53", "8.8.8.8", "192.168.1.53"}) {
        EXPECT_FALSE(RoutePlanner::needsTunnelRoute(ip(text), homeNetwork())) << text;
    }
    // The same address needed no tunnel route while the home subnet contained it; with no physical
    // network known, nothing marks it as local.
    EXPECT_TRUE(RoutePlanner::needsTunnelRoute(ip("192.168.1.53"), std::nullopt));
}

TEST(RoutePurpose, IsCodedByItsCaseName) {
    auto decode = [](std::string_view text) { return decodeJson<RoutePurpose>(text, JsonStyle::helper); };
    // A purpose is an object whose single key is the case name, and a case without values holds an
    // empty object.
    EXPECT_EQ(encodeJson(RoutePurpose::exitWide(), JsonStyle::helper), R"({"exitWide":{}})");
    for (auto purpose : {RoutePurpose::blackhole(uuid(1)), RoutePurpose::direct()}) {
        EXPECT_EQ(decode(encodeJson(purpose, JsonStyle::helper)), purpose);
    }
    // Keys that name no case are no obstacle.
    std::string tunnel = encodeJson(RoutePurpose::tunnel(uuid(1)), JsonStyle::helper);
    // Position 1 is just after the opening brace, so the unknown key comes before the real one and
    // must be passed over, not taken for the case.
    EXPECT_EQ(decode(tunnel.insert(1, R"("note":1,)")), RoutePurpose::tunnel(uuid(1)));
    // Exactly one known case is required, with all its values: no case, two cases, and a tunnel
    // without its owner are each refused.
    for (auto text : {"{}", R"({"direct":{},"exitWide":{}})", R"({"tunnel":{}})"}) {
        EXPECT_THROW(decode(text), DecodingError) << text;
    }
}

} // namespace
} // namespace nimbrel::test
