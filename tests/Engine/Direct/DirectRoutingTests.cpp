#include "Engine/Direct/DirectRouting.h"

#include <future>
#include <latch>

#include "Engine/Direct/DirectAnswerIntake.h"
#include "Engine/NetworkView.h"
#include "support/Engine/EngineFixture.h"

namespace nimbrel::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

RouteSpec direct(std::string_view address) {
    return route(address, "192.168.1.1");
}

class DirectRoutingTest : public EngineFixture {
protected:
    void SetUp() override {
        names()["shop.example"] = {ip("45.0.0.1")};
        configuration.directList.domains = {"shop.example"};
        configure(configuration);
        connectExit();
    }

    std::map<std::string, std::vector<IPv4Address>>& names() { return machine.network->names; }
    bool isRouted(std::string_view address) const { return machine.routes->contains(direct(address)); }
    DirectRouting& routing() { return inside().direct; }

    /// As the forwarder's thread would, with the engine's queue standing still.
    void relay(std::string name, std::vector<IPv4Address> addresses, std::string_view zone = "shop.example") {
        forwarder->onDirectAnswer()({domain(zone), std::move(name), std::move(addresses), 60});
    }

    NimbrelConfiguration configuration = sampleConfiguration();
};

TEST_F(DirectRoutingTest, RoutesTheListedDomainsAndFollowsTheirAddresses) {
    EXPECT_TRUE(isRouted("45.0.0.1"));
    EXPECT_THAT(machine.network->queries.take(),
                Contains(FakeNetworkProbe::Query{"shop.example", ip("192.168.1.1"), "en0"}));
    EXPECT_FALSE(routing().directLookupChanged);

    names()["shop.example"] = {ip("45.0.0.2")};
    routing().refreshDirectDomains(Refresh::whenDue);
    queue.runPending();
    EXPECT_THAT(machine.network->queries.take(), IsEmpty());

    queue.clock.sleep(600);
    routing().refreshDirectDomains(Refresh::whenDue);
    queue.runPending();
    EXPECT_TRUE(isRouted("45.0.0.2"));
    EXPECT_FALSE(isRouted("45.0.0.1"));
    EXPECT_TRUE(routing().directLookupChanged);
    EXPECT_THAT(engine->snapshot().directDomains, ElementsAre(DomainStatus{"shop.example", {ip("45.0.0.2")}}));
}

TEST_F(DirectRoutingTest, RequestsDuringAPassBecomeOneMoreAndForceWins) {
    machine.network->queries.take();
    for (Refresh refresh : {Refresh::now, Refresh::now, Refresh::now, Refresh::whenDue}) {
        routing().refreshDirectDomains(refresh);
    }
    queue.runPending();
    EXPECT_EQ(machine.network->queries.take().size(), 2U);
}

TEST_F(DirectRoutingTest, APassThatOutlivesItsRecordsIsDroppedButTheNextRequestRuns) {
    routing().refreshDirectDomains(Refresh::now);
    routing().refreshDirectDomains(Refresh::now);
    routing().clearRecords();
    queue.runPending();
    EXPECT_THAT(routing().directAddresses(), IsEmpty());

    routing().refreshDirectDomains(Refresh::now);
    routing().clearRecords();
    routing().refreshDirectDomains(Refresh::now);
    queue.runPending();
    EXPECT_THAT(routing().directAddresses(), ElementsAre(ip("45.0.0.1")));
}

TEST_F(DirectRoutingTest, TheForwarderHasTheZonesOnlyWhileAnswersCanBeRouted) {
    auto physical = inside().network.physical;
    const std::function<void()> obstacles[] = {
        [&] { exitSession().dnsMode = ExitDNSMode::direct; },
        [&] { exitSession().status = ConnectionStatus::foreignVPNConflict; },
        [&] { inside().network.physical->router.reset(); },
        [&] { inside().network.physical.reset(); },
    };
    for (const auto& obstacle : obstacles) {
        EXPECT_EQ(forwarder->directZones, (DNSDirectZones{{domain("shop.example")}, {{ip("192.168.1.1")}, "en0", 53}}));
        obstacle();
        routing().syncDirectZones();
        EXPECT_EQ(forwarder->directZones, std::nullopt);
        relay("a.shop.example", {ip("45.0.0.2")});
        EXPECT_FALSE(isRouted("45.0.0.2"));

        exitSession().dnsMode = ExitDNSMode::relay;
        exitSession().status = ConnectionStatus::connected;
        inside().network.physical = physical;
        routing().syncDirectZones();
    }
}

TEST_F(DirectRoutingTest, AnAnswerIsRoutedAtOnceAndTakenOverLater) {
    std::vector addresses{ip("45.0.0.2"), ip("10.1.0.5"), ip("192.168.1.7"), ip("45.0.0.1")};
    machine.routes->takeChanges();
    machine.connectionReset->calls.take();
    relay("CDN.shop.example", addresses);
    EXPECT_THAT(machine.routes->takeChanges(),
                ElementsAre("add 45.0.0.2/32 → 192.168.1.1", "add 45.0.0.1/32 → 192.168.1.1"));
    EXPECT_THAT(machine.fence->passed, ElementsAre(net("45.0.0.2/32"), net("45.0.0.1/32")))
        << "the packet filter lets them through as well, before the client has them";

    queue.runPending();
    EXPECT_THAT(machine.routes->takeChanges(), IsEmpty());
    EXPECT_THAT(storedLedger().routes, Contains(direct("45.0.0.2")));
    EXPECT_THAT(machine.connectionReset->calls.take().at(0).destinations, ElementsAre(net("45.0.0.2")));
    EXPECT_THAT(engine->snapshot().directDomains.at(0).addresses, testing::UnorderedElementsAreArray(addresses));
    std::string log = connectionLog(exitID);
    EXPECT_THAT(log, HasSubstr("cdn.shop.example → 10.1.0.5 не через роутер"));
    EXPECT_THAT(log, HasSubstr("cdn.shop.example → 45.0.0.2 через роутер, мимо выхода"));

    relay("cdn.shop.example", addresses);
    queue.runPending();
    EXPECT_EQ(connectionLog(exitID), log);
    ASSERT_TRUE(machine.fence->packets.exit);
    EXPECT_THAT(machine.fence->packets.exit->allowed, Contains(net("45.0.0.2/32"))) << "and the plan takes them over";

    configuration.directList.domains.clear();
    configure(configuration);
    EXPECT_FALSE(isRouted("45.0.0.2"));
}

TEST_F(DirectRoutingTest, AnAnswerThatIsNotTakenOverLosesItsRoutes) {
    relay("badshop.example", {ip("45.0.0.2")});
    relay("a b.shop.example", {ip("45.0.0.3")});
    relay("unlisted.example", {ip("45.0.0.4")}, "unlisted.example");
    queue.runPending();

    machine.routes->erase(net("45.0.0.1"));
    relay("a.shop.example", {ip("45.0.0.5"), ip("45.0.0.1")});
    exitSession().dnsMode = ExitDNSMode::direct;
    queue.runPending();

    for (auto address : {"45.0.0.2", "45.0.0.3", "45.0.0.4", "45.0.0.5"}) EXPECT_FALSE(isRouted(address)) << address;
    EXPECT_TRUE(isRouted("45.0.0.1"));
    EXPECT_THAT(routing().records().subdomains, IsEmpty());
}

TEST_F(DirectRoutingTest, AFloodOfNamesEvictsTheOldestAndLeavesNoRouteOutsideTheLedger) {
    auto before = machine.routes->specs().size();
    relay("old.shop.example", {ip("45.0.0.2")});
    queue.runPending();
    queue.clock.sleep(1);
    for (std::uint32_t number = 0; number < 520; ++number) {
        relay(fmt::format("n{}.shop.example", number), {IPv4Address(ip("45.1.0.0").value + number)});
    }
    queue.runPending();
    EXPECT_FALSE(isRouted("45.0.0.2"));
    EXPECT_EQ(machine.routes->specs().size(), before + 512);

    turnOff(exitID);
    EXPECT_EQ(machine.routes->specs(), FakeMachine().routes->specs());
}

TEST_F(DirectRoutingTest, TheTeardownRemovesWhatWasNotDrainedOrKeepsItInTheLedger) {
    engine->shutdown([&] {
        EXPECT_FALSE(isRouted("45.0.0.2"));
        EXPECT_THAT(storedLedger().routes, ElementsAre(direct("45.0.0.3")));
    });
    relay("a.shop.example", {ip("45.0.0.2"), ip("45.0.0.3")});
    machine.routes->fault = [](FakeRoutes::Change, const RouteSpec& spec) {
        return spec == direct("45.0.0.3") ? std::optional<std::string>("busy") : std::nullopt;
    };
    queue.runPending();

    relay("b.shop.example", {ip("45.0.0.4")});
    engine.reset();
    relay("c.shop.example", {ip("45.0.0.4")});
    EXPECT_FALSE(isRouted("45.0.0.4"));
}

TEST(DirectAnswerIntake, ClosingWaitsForARouteThatIsBeingAdded) {
    auto routes = std::make_shared<FakeRoutes>();
    std::latch adding(1), mayFinish(1);
    routes->fault = [&](FakeRoutes::Change, const RouteSpec&) {
        adding.count_down();
        mayFinish.wait();
        return std::nullopt;
    };
    DirectAnswerIntake intake(routes, [] {});
    intake.open({uuid(9), homeNetwork()});
    std::jthread query([&] { intake.accept({domain("shop.example"), "shop.example", {ip("45.0.0.2")}}); });
    adding.wait();

    auto known = std::async(std::launch::async, [&] {
        intake.close();
        return intake.takePending();
    });
    EXPECT_EQ(known.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    mayFinish.count_down();
    EXPECT_THAT(known.get().at(0).added, ElementsAre(direct("45.0.0.2")));
}

} // namespace
} // namespace nimbrel::test
