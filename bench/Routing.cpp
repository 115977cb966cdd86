// How the engine scales with a country's direct set. The kernel is a table in memory: KernelRoutes.cpp has the real
// one.

#include <malloc.h>

#include "Engine/Routing/RoutePlanner.h"
#include "Engine/Routing/RouteReconciler.h"
#include "Engine/SnapshotPublisher.h"
#include "Figures.h"
#include "support/Engine/EngineFixture.h"

using namespace nimbrel;
using namespace nimbrel::test;

namespace {

constexpr int rounds = 15;

/// Public /24 networks, no two of them adjacent, in no order.
std::vector<IPv4Network> directNetworks(std::uint32_t count) {
    std::vector<IPv4Network> networks;
    for (std::uint32_t number = 0; number < count; ++number) {
        std::uint32_t scattered = number * 7919 % 65536;
        networks.push_back(IPv4Network::containing(IPv4Address((31U << 24) + (scattered << 9)), 24));
    }
    return networks;
}

void require(bool condition) {
    if (!condition) throw std::logic_error("the measured work was not done");
}

/// Installs the routes, verifies them, and takes them out again.
Seconds planAndReconcile(std::uint32_t count) {
    RouteReconciler reconciler(std::make_shared<FakeRoutes>());
    ExitRouteInput exit{.directNetworks = directNetworks(count)};
    auto pass = [&] { return reconciler.apply(RoutePlanner::plan(homeNetwork(), {}, exit), nullptr, anyPurpose); };
    return bench::timed([&] {
        require(pass().added.size() == count);
        require(!pass().changed());
        exit.directNetworks.clear();
        require(pass().removed.size() == count);
    });
}

struct ConnectedEngine : EngineFixture {
    ConnectedEngine() {
        configure();
        connectExit();
    }
    void TestBody() override {}

    /// With validation, the digest, the state file, the ledger and the log.
    Seconds sendDirectSet(std::uint32_t count) {
        Request::ApplyConfiguration request{sampleConfiguration()};
        request.configuration.directList.addresses = mapped(directNetworks(count), &IPv4Network::cidr);
        Seconds time = bench::timed([&] { require(refusal(std::move(request)).empty()); });
        require(storedLedger().routes.size() > count);
        return time;
    }
};

Seconds applyConfiguration(std::uint32_t count) {
    return ConnectedEngine().sendDirectSet(count);
}

Seconds publishThousandTimes(std::uint32_t count) {
    ConnectedEngine fixture;
    fixture.sendDirectSet(count);
    return bench::timed([&] {
        for (int turn = 0; turn < 1000; ++turn) fixture.inside().snapshots.publish();
    });
}

/// The two sizes take turns, so that a busy moment of the machine hits both.
void compare(std::string_view what, Seconds (*measure)(std::uint32_t), double target) {
    // Else the small run reuses the pages that the large one left, and only the large one pays for fresh memory.
    auto fromCold = [measure](std::uint32_t count) {
        ::malloc_trim(0);
        return measure(count);
    };
    std::vector<Seconds> small;
    double large = bench::median(rounds, [&] {
        small.push_back(fromCold(5'000));
        return fromCold(20'000);
    });
    double reference = bench::median(rounds, [each = small.begin()]() mutable { return *each++; });
    bench::report({what, large * 1000, "with 5,000", reference * 1000, "ms", bench::Bound::atMost, target});
}

} // namespace

int main() {
    // The pass sorts the plan's routes by destination, and four times the routes cost 4 log 20,000 / log 5,000 = 4.65
    // times as much to sort.
    compare("Planning and reconciling 20,000 routes", planAndReconcile, 4.7);
    compare("Applying a configuration with 20,000 direct networks, the exit up", applyConfiguration, 6);
    compare("1,000 snapshots published with 20,000 direct networks", publishThousandTimes, 2);
}
