/*
 * Checks how a limited number of connections is shared between root and other users, and who has
 * to give way when the places run out. A granted slot counts for as long as the test holds it, so
 * the lists of held slots are the state that the expectations build on, and each step depends on
 * those before it. The later tests also give each slot two callbacks, one that tells how long it
 * has been idle and one that cuts it. Cutting only notes a name here, which shows whose place was
 * taken.
 */
#include <gmock/gmock.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "Helper/ConnectionSlots.h"

namespace nimbrel::test {
namespace {

TEST(ConnectionSlots, KeepRoomForRootAndForOtherUsersAndCountTheTurnedAwayApart) {
    // Others get a place only while fewer than 6 - 2 = 4 are taken in all. Three for 1000 and one
    // for 1001 make four, so 1002 is refused, and root can still bring the total to 6.
    ConnectionSlots slots({.served = 6, .keptForRoot = 2, .perUser = 3, .turnedAway = 2, .turnedAwayPerUser = 1});
    std::list<ConnectionSlots::Slot> held;
    auto take = [&](uid_t user) {
        auto slot = slots.serve(user);
        if (slot) held.push_back(std::move(*slot));
        // Moving the slot out leaves the optional engaged, so this still tells whether a place was
        // given.
        return slot.has_value();
    };
    for (int count = 0; count < 3; ++count) EXPECT_TRUE(take(1000));
    EXPECT_FALSE(take(1000));
    auto turning = slots.turnAway(1000);
    EXPECT_TRUE(turning);
    EXPECT_FALSE(slots.turnAway(1000)) << "the other place is not this user's";
    auto another = slots.turnAway(1003);
    EXPECT_TRUE(another);
    EXPECT_FALSE(slots.turnAway(0)) << "all are taken";
    EXPECT_TRUE(take(1001));
    EXPECT_FALSE(take(1002)) << "the last two are root's";
    EXPECT_TRUE(take(0));
    EXPECT_TRUE(take(0));
    EXPECT_FALSE(take(0));

    // Frees one of 1000's places. Five are still taken, root's two among them, which is above the
    // four open to others.
    held.erase(held.begin());
    EXPECT_FALSE(take(1002)) << "still root's";
    EXPECT_TRUE(take(0));
    held.clear();
    turning.reset();
    // The first place was given back by the reset above, while another still holds the second.
    EXPECT_TRUE(slots.turnAway(1000));
    for (int count = 0; count < 3; ++count) EXPECT_TRUE(take(1002));
}

class GivingWay : public testing::Test {
protected:
    /// Takes a slot for a connection that has been idle for so long, or waits for an answer.
    bool take(uid_t user, std::optional<Seconds> idle) {
        auto slot = slots.serve(user);
        if (!slot) return false;
        // Nothing is removed from held in these tests, so the number is the position among all
        // slots taken: 1000/1 is the second one.
        std::string name = std::to_string(user) + "/" + std::to_string(held.size());
        idleness[name] = idle;
        // Idleness is looked up at the time of the call, so a test can change it after the slot
        // was taken.
        slot->occupy({[this, name] { return idleness[name]; }, [this, name] { cut.push_back(name); }});
        held.push_back(std::move(*slot));
        return true;
    }

    // Others can fill 8 - 2 = 6 places, and a connection must have been idle for 2 before it is
    // cut as an idle one.
    ConnectionSlots slots{
        {.served = 8, .keptForRoot = 2, .perUser = 3, .turnedAway = 0, .turnedAwayPerUser = 0, .idleBeforeCut = 2}};
    std::map<std::string, std::optional<Seconds>> idleness;
    std::vector<std::string> cut;
    // Declared last and so destroyed first, while the slots' owner and the maps that the callbacks
    // use still exist.
    std::list<ConnectionSlots::Slot> held;
};

TEST_F(GivingWay, AUserAtTheLimitTakesThePlaceOfItsOwnConnectionThatHasBeenIdleLongest) {
    ASSERT_TRUE(take(1000, 5));
    ASSERT_TRUE(take(1000, 9));
    ASSERT_TRUE(take(1000, std::nullopt));
    EXPECT_TRUE(take(1000, 0));
    EXPECT_THAT(cut, testing::ElementsAre("1000/1"));
    // 1000/1 is still held here and still says 9, but its place has been passed on, so the next in
    // line is 1000/0 with 5.
    EXPECT_TRUE(take(1000, 0));
    EXPECT_THAT(cut, testing::ElementsAre("1000/1", "1000/0"));
    // Left: one that waits for an answer, and two that have only just connected.
    idleness["1000/3"] = 1.9;
    EXPECT_FALSE(take(1000, 0));
    EXPECT_EQ(cut.size(), 2U);
    EXPECT_TRUE(take(1001, 0)) << "another user's place is another's";
}

TEST_F(GivingWay, AFullSocketTakesThePlaceOfTheUserWhoHoldsTheMost) {
    // This fills the six places with 3, 2 and 1 connections, each idle for 10 and so ready to be
    // cut.
    for (uid_t user : {1000, 1000, 1000, 1001, 1001, 1002}) ASSERT_TRUE(take(user, 10));
    EXPECT_TRUE(take(1003, 0));
    ASSERT_THAT(cut, testing::ElementsAre(testing::StartsWith("1000/")));
    // 1000 and 1001 hold two each now: taking one of theirs would leave them fewer than the one who asks.
    EXPECT_FALSE(take(1002, 0));
    EXPECT_FALSE(take(1003, 0));
    EXPECT_EQ(cut.size(), 1U);
    // Root's two, then anyone's.
    EXPECT_TRUE(take(0, 0));
    EXPECT_TRUE(take(0, 0));
    EXPECT_EQ(cut.size(), 1U);
    // All 8 places are taken now, so even root needs somebody cut. The others' connections have
    // been idle for 10, root's own for 0.
    EXPECT_TRUE(take(0, 0));
    EXPECT_EQ(cut.size(), 2U);
    for (auto& [name, idle] : idleness) idle = std::nullopt;
    EXPECT_FALSE(take(0, 0)) << "none is idle";
}

TEST_F(GivingWay, AUserWhoHoldsFewerTakesTheOldestPlaceOfTheUserWhoHoldsTheMostThoughNoneIsIdle) {
    // Three users whose requests are always in flight fill the six places that are not root's.
    for (uid_t user : {1000, 1000, 1000, 1001, 1001, 1002}) ASSERT_TRUE(take(user, std::nullopt));
    EXPECT_TRUE(take(1003, std::nullopt));
    EXPECT_THAT(cut, testing::ElementsAre("1000/0"));
    // After the first cut 1000 and 1001 hold two each, 1002 and 1003 one each.
    EXPECT_FALSE(take(1000, std::nullopt)) << "one who holds the most takes nobody's";
    EXPECT_FALSE(take(1003, std::nullopt)) << "1000 and 1001 would be left with fewer than 1003";
    EXPECT_TRUE(take(1004, std::nullopt));
    EXPECT_EQ(cut.size(), 2U);
    // 1000 and 1001 are level at two, so either may lose its oldest: 1000/1, as 1000/0 is gone
    // already, or 1001/3.
    EXPECT_TRUE(cut[1] == "1000/1" || cut[1] == "1001/3") << cut[1];
}

} // namespace
} // namespace nimbrel::test
