/*
 * Runs FakeRoutes beside a std::map that serves as its model. Each of the 40 seeds starts with
 * both empty and takes 200 steps; a step makes the same change on both sides, then compares the
 * outcome of add() or remove(), the membership and, now and then, the whole listing. The ASSERT
 * macros end the test at the first difference, since the two sides would drift further apart from
 * there.
 */
#include <gmock/gmock.h>

#include <map>
#include <random>

#include "support/Platform/FakeRoutes.h"

namespace nimbrel::test {
namespace {

/// The table in memory defers its sorting to the next listing; whatever the mix of changes and listings, it must hold
/// and list what a plain map of destinations holds.
TEST(FakeRoutes, HoldsAndListsWhatItWasToldInAnyMixOfChangesAndListings) {
    const std::array destinations{"10.0.0.0/8",   "10.0.0.0/16",  "10.1.0.0/16",   "172.16.0.0/12",
                                  "192.0.2.0/24", "198.51.100.7", "203.0.113.0/24"};
    const std::array targets{"ppp0", "utun5", "192.168.1.1", "reject"};
    for (unsigned seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](const auto& choices) { return std::string_view(choices[random() % choices.size()]); };
        FakeRoutes kernel;
        std::map<IPv4Network, RouteSpec> expected;
        for (int step = 0; step < 200; ++step) {
            RouteSpec spec = route(pick(destinations), pick(targets));
            switch (random() % 5) {
                case 0:
                case 1: {
                    bool isFree = !expected.contains(spec.destination);
                    ASSERT_EQ(kernel.add(spec).succeeded(), isFree);
                    if (isFree) expected.emplace(spec.destination, spec);
                    break;
                }
                case 2: {
                    auto held = expected.find(spec.destination);
                    bool isHeld = held != expected.end() && held->second == spec;
                    ASSERT_EQ(kernel.remove(spec).succeeded(), isHeld);
                    if (isHeld) expected.erase(held);
                    break;
                }
                case 3:
                    kernel.put(spec);
                    expected.insert_or_assign(spec.destination, spec);
                    break;
                default:
                    kernel.erase(spec.destination);
                    expected.erase(spec.destination);
                    break;
            }
            if (auto held = expected.find(spec.destination); held != expected.end()) {
                ASSERT_TRUE(kernel.contains(held->second));
            } else {
                ASSERT_FALSE(kernel.contains(spec));
            }
            if (random() % 4 == 0) {
                std::vector<RouteSpec> listed;
                // The map runs in the order of IPv4Network, and comparing vectors compares order
                // too, so an unsorted listing fails even when it holds the right routes.
                for (const auto& [destination, held] : expected) listed.push_back(held);
                ASSERT_EQ(kernel.specs(), listed) << "step " << step;
            }
        }
    }
}

} // namespace
} // namespace nimbrel::test
