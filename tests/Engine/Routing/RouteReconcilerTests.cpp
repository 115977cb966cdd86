#include <gmock/gmock.h>

#include <cstdlib>
#include <random>

#include "Base/Collections.h"
#include "Engine/Routing/RouteReconciler.h"
#include "support/Platform/FakeRoutes.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

PlannedRoute tunnel(std::string_view destination, std::string_view target) {
    return {route(destination, target), RoutePurpose::tunnel(uuid(1))};
}

struct Reconciler : testing::Test {
    ReconcileReport apply(std::vector<PlannedRoute> routes, const PurposeTest& verify = noPurpose) {
        kernel->takeChanges();
        return reconciler.apply({std::move(routes)}, nullptr, verify);
    }

    void refuse(FakeRoutes::Change refused) {
        kernel->fault = [refused](FakeRoutes::Change change, const RouteSpec&) {
            return change == refused ? std::optional<std::string>("refused") : std::nullopt;
        };
    }

    std::shared_ptr<FakeRoutes> kernel = std::make_shared<FakeRoutes>();
    RouteReconciler reconciler{kernel};
    const PlannedRoute up = tunnel("10.0.0.0/8", "ppp0");
    const PlannedRoute down = tunnel("10.0.0.0/8", "reject");
};

TEST_F(Reconciler, AdoptsWhatTheKernelHoldsAndLaterDeletesIt) {
    kernel->put(up.spec);
    ReconcileReport report = apply({up});
    EXPECT_FALSE(report.changed());
    EXPECT_EQ(report.adopted, 1U);
    EXPECT_THAT(kernel->takeChanges(), IsEmpty());

    EXPECT_THAT(apply({}).removed, ElementsAre(up.spec));
    EXPECT_THAT(kernel->specs(), IsEmpty());
}

TEST_F(Reconciler, PutsAVanishedRouteBackOnlyWhenAskedToVerify) {
    apply({up});
    kernel->erase(up.spec.destination);
    EXPECT_FALSE(apply({up}, ownedBy(uuid(2))).changed());

    ReconcileReport report = apply({up}, ownedBy(uuid(1)));
    EXPECT_THAT(report.repaired, ElementsAre(up));
    EXPECT_THAT(report.added, IsEmpty());
    EXPECT_TRUE(kernel->contains(up.spec));
}

TEST_F(Reconciler, KeepsTheOldRouteOfADestinationUntilItsSuccessorIsIn) {
    apply({down});
    refuse(FakeRoutes::Change::add);
    EXPECT_EQ(apply({up}).failed.at(0).reason, "refused");
    EXPECT_THAT(kernel->specs(), ElementsAre(down.spec));
    EXPECT_THAT(reconciler.ledgerSpecs(), ElementsAre(down.spec));

    kernel->fault = {};
    ReconcileReport report = apply({up});
    EXPECT_THAT(report.added, ElementsAre(up));
    EXPECT_THAT(report.removed, ElementsAre(down.spec));
    EXPECT_THAT(report.replacedForeign, IsEmpty());
    EXPECT_THAT(reconciler.ledgerSpecs(), ElementsAre(up.spec));
}

TEST_F(Reconciler, AddsARouteThatThePlanNamesTwiceOnlyOnce) {
    kernel->hasBatches = true;
    const PlannedRoute other = tunnel("10.1.0.0/16", "ppp0");
    for (const PurposeTest& verify : {noPurpose, anyPurpose}) {
        reconciler.removeAll();
        ReconcileReport report = apply({up, other, up}, verify);
        EXPECT_THAT(report.added, ElementsAre(up, other));
        EXPECT_THAT(report.repaired, IsEmpty());
        EXPECT_THAT(kernel->takeChanges(), ElementsAre("add 10.1.0.0/16 → ppp0", "add 10.0.0.0/8 → ppp0"));
    }
}

/// Else, after a flush, the exit's half of the address space takes a corporate network's traffic into the exit.
TEST_F(Reconciler, PutsNarrowerRoutesBackBeforeTheWiderOnesAroundThem) {
    kernel->hasBatches = true;
    std::vector<PlannedRoute> plan{tunnel("0.0.0.0/1", "utun5"), tunnel("10.20.0.0/16", "ppp0"),
                                   tunnel("10.20.0.53", "ppp0"), tunnel("128.0.0.0/1", "utun5")};
    apply(plan);
    for (const PlannedRoute& each : plan) kernel->erase(each.spec.destination);
    EXPECT_THAT(apply(plan, anyPurpose).repaired, ElementsAre(plan[0], plan[1], plan[2], plan[3]));
    EXPECT_THAT(kernel->takeChanges(), ElementsAre("add 10.20.0.53/32 → ppp0", "add 10.20.0.0/16 → ppp0",
                                                   "add 0.0.0.0/1 → utun5", "add 128.0.0.0/1 → utun5"));
}

/// A route that two sessions want serves the one that names it last, whether it is new or ours already.
TEST_F(Reconciler, GivesARouteThatThePlanNamesTwiceThePurposeOfTheLast) {
    const PlannedRoute other = tunnel("10.1.0.0/16", "ppp0");
    const PlannedRoute again{up.spec, RoutePurpose::tunnel(uuid(2))};
    auto servedBy = [&](int session) { return reconciler.installedCount(ownedBy(uuid(session))); };
    for (int pass = 0; pass < 2; ++pass) {
        apply({up, other, again});
        EXPECT_EQ(servedBy(2), 1U) << pass;
        EXPECT_EQ(servedBy(1), 1U) << pass;
    }
    apply({up, other});
    EXPECT_EQ(servedBy(2), 0U);
    EXPECT_EQ(servedBy(1), 2U);
}

TEST_F(Reconciler, DisplacesForeignRoutesExceptForTheHalvesOfTheExit) {
    kernel->put(route("10.0.0.0/8", "utun9"));
    kernel->put(route("0.0.0.0/1", "10.8.0.1"));
    ReconcileReport report = apply({up, {route("0.0.0.0/1", "utun5"), RoutePurpose::exitWide()}});
    EXPECT_THAT(report.replacedForeign, ElementsAre(up));
    EXPECT_EQ(report.failed.at(0).reason, "адрес 0.0.0.0/1 занят: 10.8.0.1 en0");
    EXPECT_THAT(kernel->specs(), ElementsAre(route("0.0.0.0/1", "10.8.0.1"), up.spec));
}

TEST_F(Reconciler, OwesARouteThatWouldNotGoUntilItIsGoneOrWantedAgain) {
    apply({up});
    refuse(FakeRoutes::Change::remove);
    EXPECT_EQ(apply({}).failedRemovals.size(), 1U);
    EXPECT_THAT(reconciler.removeAll(), IsEmpty());
    EXPECT_THAT(reconciler.undeleted(), ElementsAre(up.spec));

    apply({up});
    EXPECT_THAT(kernel->takeChanges(), IsEmpty());
    EXPECT_THAT(reconciler.undeleted(), IsEmpty());
    EXPECT_THAT(reconciler.installedSpecs(), ElementsAre(up.spec));
}

TEST_F(Reconciler, ForgetsAnOwedRouteThatTheKernelNoLongerHas) {
    apply({up});
    refuse(FakeRoutes::Change::remove);
    apply({});
    kernel->fault = {};
    kernel->erase(up.spec.destination);

    EXPECT_THAT(apply({}).removed, ElementsAre(up.spec));
    EXPECT_THAT(kernel->takeChanges(), IsEmpty());
    EXPECT_THAT(reconciler.ledgerSpecs(), IsEmpty());
}

TEST_F(Reconciler, ForgetsNothingAndStillProtectsWhileTheTableIsUnreadable) {
    PlannedRoute unwanted = tunnel("172.16.0.0/12", "ppp0");
    PlannedRoute alreadyThere{route("0.0.0.0/1", "utun5"), RoutePurpose::exitWide()};
    apply({up, unwanted});
    kernel->put(alreadyThere.spec);
    kernel->isUnreadable = true;

    ReconcileReport report = apply({down, alreadyThere}, anyPurpose);
    EXPECT_THAT(report.failed, IsEmpty());
    EXPECT_EQ(kernel->pathTo("10.1.1.1"), "reject");
    EXPECT_THAT(reconciler.removeAll(), IsEmpty());
    EXPECT_THAT(reconciler.ledgerSpecs(), ElementsAre(down.spec, unwanted.spec));

    kernel->isUnreadable = false;
    EXPECT_THAT(reconciler.removeAll(), ElementsAre(down.spec, unwanted.spec));
}

TEST_F(Reconciler, NamesTheDirectDestinationsThatItTakesAwayButNotThoseThatStay) {
    auto direct = [](std::string_view destination, std::string_view target) {
        return PlannedRoute{route(destination, target), RoutePurpose::direct()};
    };
    PlannedRoute deleted = direct("203.0.113.0/24", "192.168.1.1");
    PlannedRoute vanished = direct("198.51.100.0/24", "192.168.1.1");
    PlannedRoute stuck = direct("192.0.2.0/24", "192.168.1.1");
    PlannedRoute moved = direct("100.64.0.0/10", "192.168.1.1");
    apply({up, deleted, vanished, stuck, moved});
    kernel->erase(vanished.spec.destination);
    kernel->fault = [&](FakeRoutes::Change change, const RouteSpec& spec) {
        bool refused = change == FakeRoutes::Change::remove && spec == stuck.spec;
        return refused ? std::optional<std::string>("refused") : std::nullopt;
    };

    ReconcileReport report = apply({tunnel("100.64.0.0/10", "ppp0")});
    EXPECT_THAT(report.noLongerDirect,
                ElementsAre(vanished.spec.destination, deleted.spec.destination, moved.spec.destination));
    EXPECT_THAT(report.removed, ElementsAre(vanished.spec, up.spec, deleted.spec, moved.spec));
    EXPECT_EQ(report.failedRemovals.size(), 1U);
    EXPECT_THAT(reconciler.undeleted(), ElementsAre(stuck.spec));
    EXPECT_THAT(reconciler.installedSpecs(), ElementsAre(route("100.64.0.0/10", "ppp0")));
}

struct StandbyReconciler : Reconciler {
    StandbyReconciler() { kernel->hasStandby = true; }

    const PlannedRoute standby{route("10.0.0.0/8", "standby"), RoutePurpose::standby(uuid(1))};
    const PlannedRoute refused{route("10.0.0.0/8", "reject"), RoutePurpose::blackhole(uuid(1))};
};

TEST_F(StandbyReconciler, RefusesTheFirstPacketAfterATunnelVanishesAndStaysThroughItsComings) {
    apply({up, standby});
    EXPECT_EQ(kernel->pathTo("10.1.1.1"), "ppp0");
    kernel->eraseInterface("ppp0");
    EXPECT_EQ(kernel->pathTo("10.1.1.1"), "reject");

    ReconcileReport report = apply({refused, standby});
    EXPECT_THAT(report.added, ElementsAre(refused));
    EXPECT_THAT(kernel->takeChanges(), ElementsAre("add 10.0.0.0/8 → reject"));
    report = apply({up, standby});
    EXPECT_THAT(report.added, ElementsAre(up));
    EXPECT_THAT(report.removed, ElementsAre(refused.spec));
    EXPECT_THAT(kernel->specs(), ElementsAre(up.spec, standby.spec));
    EXPECT_THAT(reconciler.ledgerSpecs(), testing::UnorderedElementsAre(up.spec, standby.spec));
}

TEST_F(StandbyReconciler, TakesTheStandbyAwayWhenItIsNoLongerPlannedOrAtTeardown) {
    apply({up, standby});
    EXPECT_THAT(apply({up}).removed, ElementsAre(standby.spec));
    EXPECT_THAT(kernel->specs(), ElementsAre(up.spec));

    apply({up, standby});
    EXPECT_THAT(reconciler.removeAll(), testing::UnorderedElementsAre(up.spec, standby.spec));
    EXPECT_THAT(kernel->specs(), IsEmpty());
}

/// Only a route at its own level takes a standby's place; one above it that fails to come keeps nothing beneath.
TEST_F(StandbyReconciler, TakesAStandbyThatThePlanDroppedAwayWhileTheRouteAboveFails) {
    apply({up, standby});
    refuse(FakeRoutes::Change::add);
    ReconcileReport report = apply({refused});
    EXPECT_EQ(report.failed.size(), 1U);
    EXPECT_THAT(report.removed, ElementsAre(standby.spec));
    EXPECT_THAT(kernel->specs(), ElementsAre(up.spec));
    EXPECT_THAT(reconciler.ledgerSpecs(), ElementsAre(up.spec));
}

TEST_F(StandbyReconciler, NeitherCountsAsTheOccupantOfItsDestinationNorPutsAForeignRouteAside) {
    // The standby beneath must not make another program's half look like ours.
    PlannedRoute half{route("0.0.0.0/1", "utun5"), RoutePurpose::exitWide()};
    PlannedRoute halfStandby{route("0.0.0.0/1", "standby"), RoutePurpose::standby(std::nullopt)};
    kernel->put(route("0.0.0.0/1", "10.8.0.1"));
    apply({halfStandby});
    ReconcileReport report = apply({half, halfStandby});
    EXPECT_EQ(report.failed.at(0).reason, "адрес 0.0.0.0/1 занят: 10.8.0.1 en0");
    EXPECT_THAT(kernel->specs(), ElementsAre(route("0.0.0.0/1", "10.8.0.1"), halfStandby.spec));

    // Nor is a standby taken for the route that was replaced above it.
    apply({refused, standby});
    apply({up, standby});
    EXPECT_TRUE(kernel->contains(standby.spec));
    EXPECT_TRUE(reconciler.installed().contains(standby.spec));
}

TEST_F(Reconciler, KnowsEachOfItsRoutesWhateverTheOrderOfThePlan) {
    const PlannedRoute far = tunnel("203.0.113.0/24", "ppp0");
    const PlannedRoute held = tunnel("192.168.0.0/16", "ppp0");
    const PlannedRoute blocked = tunnel("172.16.0.0/12", "ppp0");
    const PlannedRoute beneath{route("10.0.0.0/8", "standby"), RoutePurpose::standby(uuid(1))};
    kernel->put(held.spec);
    kernel->fault = [&](FakeRoutes::Change change, const RouteSpec& spec) {
        bool refused = change == FakeRoutes::Change::add && spec == blocked.spec;
        return refused ? std::optional<std::string>("refused") : std::nullopt;
    };
    // A route named twice, one that the kernel holds already, one that it refuses, and two on one destination.
    ReconcileReport report = apply({far, held, beneath, blocked, up, blocked, up});
    EXPECT_THAT(report.added, ElementsAre(far, beneath, up));
    EXPECT_THAT(reconciler.installedSpecs(), ElementsAre(up.spec, beneath.spec, held.spec, far.spec));
    for (const RouteSpec& spec : {up.spec, beneath.spec, held.spec, far.spec}) {
        EXPECT_TRUE(reconciler.installed().contains(spec)) << spec.description();
    }
    EXPECT_FALSE(reconciler.installed().contains(blocked.spec));

    kernel->fault = {};
    report = apply({blocked, up});
    EXPECT_THAT(report.added, ElementsAre(blocked));
    // The standby shares its destination with a wanted route, but not its level: nothing takes its place.
    EXPECT_THAT(report.removed, ElementsAre(beneath.spec, held.spec, far.spec));
    EXPECT_THAT(reconciler.installedSpecs(), ElementsAre(up.spec, blocked.spec));
    EXPECT_TRUE(reconciler.installed().contains(blocked.spec));
    EXPECT_FALSE(reconciler.installed().contains(far.spec));
}

/// A kernel that other programs meddle with and that fails at random, and plans that change under it.
class Turmoil {
public:
    explicit Turmoil(unsigned seed) : random(seed) {
        kernel->hasBatches = seed % 3 == 1;
        kernel->isConcurrent = seed % 12 == 2;
        kernel->hasStandby = true;
    }

    void step() {
        if (chance(60)) replan();
        if (chance(30)) kernel->put(route(pick(destinations), pick(foreignTargets)));
        if (chance(30)) kernel->erase(net(pick(destinations)));
        kernel->isUnreadable = chance(15);
        kernel->fault = [salt = random()](FakeRoutes::Change change, const RouteSpec& spec) {
            std::string what = spec.description() + std::to_string(salt + static_cast<unsigned>(change));
            return std::hash<std::string>{}(what) % 4 == 0 ? std::optional<std::string>("refused") : std::nullopt;
        };
        if (chance(5)) reconciler.removeAll();
        reconciler.apply(plan, nullptr, chance(50) ? anyPurpose : noPurpose);
    }

    /// The routes in the kernel that only we can have added.
    std::vector<RouteSpec> ours() const { return filtered(kernel->specs(), std::not_fn(isForeign)); }

    static bool isForeign(const RouteSpec& spec) {
        static const auto targets = mapped(foreignTargets, [](auto to) { return route("0.0.0.0", to).target; });
        return contains(targets, spec.target);
    }

    std::shared_ptr<FakeRoutes> kernel = std::make_shared<FakeRoutes>();
    RouteReconciler reconciler{kernel};
    RoutePlan plan;

private:
    static constexpr std::array destinations{"0.0.0.0/1",   "128.0.0.0/1", "10.0.0.0/8",
                                             "10.0.0.0/16", "10.0.0.53",   "203.0.113.5"};
    static constexpr std::array ownTargets{"ppp0", "utun5", "192.168.1.1", "reject"};
    static constexpr std::array foreignTargets{"utun9", "10.8.0.1"};

    bool chance(unsigned percent) { return random() % 100 < percent; }
    std::string_view pick(const auto& choices) { return choices[random() % choices.size()]; }

    void replan() {
        plan.routes.clear();
        for (auto destination : destinations) {
            auto purpose = net(destination).prefixLength() == 1 ? RoutePurpose::exitWide() : RoutePurpose::direct();
            if (chance(70)) plan.routes.push_back({route(destination, pick(ownTargets)), purpose});
            if (chance(30)) plan.routes.push_back({route(destination, "standby"), RoutePurpose::standby(uuid(1))});
        }
        // A route that two sessions want is named twice.
        if (!plan.routes.empty() && chance(30)) plan.routes.push_back(plan.routes[random() % plan.routes.size()]);
    }

    std::mt19937 random;
};

/// NIMBREL_TURMOIL_SEEDS runs more of them than the suite does, after a change to the reconciler.
unsigned turmoilSeeds() {
    const char* count = std::getenv("NIMBREL_TURMOIL_SEEDS");
    return count ? static_cast<unsigned>(std::stoul(count)) : 120;
}

TEST(ReconcilerUnderTurmoil, NeverLosesTrackAndConvergesOnceTheFailuresStop) {
    for (unsigned seed = 0, seeds = turmoilSeeds(); seed < seeds; ++seed) {
        SCOPED_TRACE(seed);
        Turmoil world(seed);
        for (int step = 0; step < 25; ++step) {
            world.step();
            ASSERT_TRUE(std::ranges::includes(world.reconciler.ledgerSpecs(), world.ours())) << "step " << step;
        }

        world.kernel->fault = {};
        world.kernel->isUnreadable = false;
        auto foreign = filtered(world.kernel->specs(), Turmoil::isForeign);
        std::vector<RouteSpec> expected;
        std::vector<PlannedRoute> heldByOthers;
        for (const PlannedRoute& planned : world.plan.routes) {
            auto sameDestination = [&](const RouteSpec& spec) { return spec.destination == planned.spec.destination; };
            if (contains(expected, planned.spec) || contains(heldByOthers, planned)) continue;
            // A standby stands beneath another program's route, and takes nothing from it.
            if (planned.spec.isStandby()) {
                expected.push_back(planned.spec);
            } else if (!planned.purpose.mayReplaceForeign() && findIf(foreign, sameDestination)) {
                heldByOthers.push_back(planned);
            } else {
                expected.push_back(planned.spec);
                std::erase_if(foreign, sameDestination);
            }
        }
        std::ranges::sort(expected);

        ReconcileReport report = world.reconciler.apply(world.plan, nullptr, anyPurpose);
        ASSERT_EQ(world.ours(), expected);
        ASSERT_EQ(mapped(report.failed, &ReconcileReport::Failure::route), heldByOthers);
        ASSERT_EQ(world.reconciler.removeAll(), expected);
        ASSERT_EQ(world.kernel->specs(), foreign);
        ASSERT_THAT(world.reconciler.ledgerSpecs(), IsEmpty());
    }
}

} // namespace
} // namespace nimbrel::test
