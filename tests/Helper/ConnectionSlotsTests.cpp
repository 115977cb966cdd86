#include <gmock/gmock.h>

#include <list>

#include "Helper/ConnectionSlots.h"

namespace nimbrel::test {
namespace {

TEST(ConnectionSlots, KeepRoomForRootAndForOtherUsersAndCountTheTurnedAwayApart) {
    ConnectionSlots slots({.served = 6, .keptForRoot = 2, .perUser = 3, .turnedAway = 1});
    std::list<ConnectionSlots::Slot> held;
    auto take = [&](uid_t user) {
        auto slot = slots.serve(user);
        if (slot) held.push_back(std::move(*slot));
        return slot.has_value();
    };
    for (int count = 0; count < 3; ++count) EXPECT_TRUE(take(1000));
    EXPECT_FALSE(take(1000));
    auto turning = slots.turnAway();
    EXPECT_TRUE(turning);
    EXPECT_FALSE(slots.turnAway());
    EXPECT_TRUE(take(1001));
    EXPECT_FALSE(take(1002)) << "the last two are root's";
    EXPECT_TRUE(take(0));
    EXPECT_TRUE(take(0));
    EXPECT_FALSE(take(0));

    held.erase(held.begin());
    EXPECT_FALSE(take(1002)) << "still root's";
    EXPECT_TRUE(take(0));
    held.clear();
    turning.reset();
    EXPECT_TRUE(slots.turnAway());
    for (int count = 0; count < 3; ++count) EXPECT_TRUE(take(1002));
}

} // namespace
} // namespace nimbrel::test
