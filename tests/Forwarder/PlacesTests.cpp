#include "Forwarder/Places.h"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <vector>

namespace nimbrel {
namespace {

/// Takes places for one sender until it is refused, and counts whether it was asked who it is.
struct Taker {
    Sender sender;
    int asked = 0;
    std::list<Places::Place> held;

    int takeAll(Places& places) {
        int before = static_cast<int>(held.size());
        auto identify = [this] {
            ++asked;
            return sender;
        };
        while (auto place = places.take(identify)) held.push_back(std::move(place));
        return static_cast<int>(held.size()) - before;
    }
};

TEST(PlacesTest, AsksNobodyWhileThreeQuartersAreFreeAndKeepsTheLastEighthFromOne) {
    Places places(64);
    Taker greedy{1};
    // Three quarters are taken without asking; what nobody was asked for counts for every sender, so a flood that
    // began unseen still leaves the last eighth.
    EXPECT_EQ(greedy.takeAll(places), 56);
    EXPECT_EQ(greedy.asked, 56 - 48 + 1);
    Taker other{2};
    EXPECT_EQ(other.takeAll(places), 8);

    // Once the unseen places are given back, the flood's own count is what holds it.
    greedy.held.erase(greedy.held.begin(), std::next(greedy.held.begin(), 48));
    EXPECT_EQ(greedy.takeAll(places), 48);
    EXPECT_EQ(other.takeAll(places), 0);
    other.held.clear();
    EXPECT_EQ(Taker{3}.takeAll(places), 8);
}

TEST(PlacesTest, HoldsTheMachinesResolverToNoShareAndCountsItsPlacesAgainstNobody) {
    Places places(64);
    Taker greedy{1};
    Taker resolver{everyUser};
    EXPECT_EQ(greedy.takeAll(places), 56);
    EXPECT_EQ(resolver.takeAll(places), 8);
    // It asks for every user of the machine, so all the places may be its.
    greedy.held.clear();
    EXPECT_EQ(resolver.takeAll(places), 56);

    // Of those that it gives back, a sender who asks the relay itself may have all.
    resolver.held.erase(std::next(resolver.held.begin(), 8), std::next(resolver.held.begin(), 48));
    EXPECT_EQ(Taker{2}.takeAll(places), 40);
}

TEST(PlacesTest, ConnectionsKeepTwoOfSixteen) {
    Places places(16);
    Taker greedy{1};
    Taker other{2};
    EXPECT_EQ(greedy.takeAll(places), 14);
    EXPECT_EQ(other.takeAll(places), 2);
}

} // namespace
} // namespace nimbrel
