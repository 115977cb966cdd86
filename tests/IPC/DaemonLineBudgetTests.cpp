/*
 * Exercises a budget shared among users, which hands out room and, apart from that, the turn to
 * grow a line. Both come as a handle, and dropping the handle gives back what it stands for; null
 * means refused. The number after the user and the room is how long a call may wait, and zero asks
 * for an answer at once. Calls that have to wait run on other threads, and a sleep gives them time
 * to start waiting before the test changes anything.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "IPC/DaemonLineBudget.h"

namespace nimbrel::test {
namespace {

using Share = DaemonLineBudget::Share;

TEST(DaemonLineBudget, KeepsRootsPartAndGivesNoUserMoreThanItsShare) {
    DaemonLineBudget budget({.total = 300, .keptForRoot = 100, .perUser = 150});
    // This is the user's whole share of 150, so one more is refused although 50 of the 200 open to
    // ordinary users are still free.
    Share first = budget.take(1000, 150, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(budget.take(1000, 1, 0), nullptr) << "at its share, whatever its connections";
    Share second = budget.take(1001, 50, 0);
    ASSERT_NE(second, nullptr);
    // 150 and 50 fill the 200 that remain once root's 100 are set aside, so even a user who holds
    // nothing is refused.
    EXPECT_EQ(budget.take(1002, 1, 0), nullptr) << "the rest is root's";
    Share root = budget.take(0, 100, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(budget.take(0, 1, 0), nullptr);
    first.reset();
    // Root holds 100 already and gets 150 more, which is above the share of one user; with the 50
    // of 1001 that makes exactly 300.
    EXPECT_NE(budget.take(0, 150, 0), nullptr) << "root may take what others leave";
}

TEST(DaemonLineBudget, LetsAUserWhoHoldsLessGoFirst) {
    DaemonLineBudget budget({.total = 200, .keptForRoot = 0, .perUser = 150});
    Share holding = budget.take(1000, 120, 0);
    // 120, 40 and 40 fill all 200, so both calls below have to wait.
    Share leaving = budget.take(1001, 40, 0), staying = budget.take(1001, 40, 0);
    auto more = std::async(std::launch::async, [&] { return budget.take(1000, 30, 1); });
    auto fresh = std::async(std::launch::async, [&] { return budget.take(1002, 30, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This frees 40, enough for one of the two waiting calls for 30 but not for both. User 1000
    // would reach exactly its share of 150, so the share does not decide: 1002 goes first because
    // it holds nothing.
    leaving.reset();
    Share granted = fresh.get();
    EXPECT_NE(granted, nullptr);
    // With the other grant still held, 190 of 200 are taken, and this call runs out its second.
    EXPECT_EQ(more.get(), nullptr);
}

TEST(DaemonLineBudget, LetsOneLineOfRootsAndOneOfAllOthersGrowAtATime) {
    DaemonLineBudget budget({.total = 300, .keptForRoot = 100, .perUser = 150});
    Share growing = budget.takeTurn(1000, 0);
    ASSERT_NE(growing, nullptr);
    EXPECT_EQ(budget.takeTurn(1000, 0), nullptr);
    EXPECT_EQ(budget.takeTurn(1001, 0), nullptr);
    Share roots = budget.takeTurn(0, 0);
    EXPECT_NE(roots, nullptr);
    growing.reset();
    EXPECT_NE(budget.takeTurn(1001, 0), nullptr);
}

TEST(DaemonLineBudget, LetsTheLineThatGrowsTakeRoomWhileOthersWaitForTheTurn) {
    DaemonLineBudget budget({.total = 300, .keptForRoot = 100, .perUser = 200});
    Share turn = budget.takeTurn(1000, 0);
    Share grown = budget.take(1000, 50, 0);
    // Holding nothing, the others would go first for room; but they wait for the turn, which this line holds.
    auto waiting = std::async(std::launch::async, [&] { return budget.takeTurn(1001, 2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // 50 and 150 reach the user's share of 200 exactly, which is also all that root's part leaves.
    EXPECT_NE(budget.take(1000, 150, 0.5), nullptr) << "the room to parse the whole line in";
    turn.reset();
    EXPECT_NE(waiting.get(), nullptr);
}

TEST(DaemonLineBudget, GivesTheTurnToEachUserInTheOrderInWhichTheyCameAndTellsTheLineThatHoldsIt) {
    DaemonLineBudget budget({.total = 300, .keptForRoot = 100, .perUser = 150});
    std::atomic<int> toldWanted = 0;
    Share turn = budget.takeTurn(1000, 0, [&] { ++toldWanted; });
    std::vector<uid_t> order;
    std::mutex noting;
    auto line = [&](uid_t user) {
        // The user is captured by value, since the parameter is gone before the new thread reads
        // it.
        return std::async(std::launch::async, [&, user] {
            Share mine = budget.takeTurn(user, 5);
            std::scoped_lock noted(noting);
            order.push_back(user);
        });
    };
    // Many lines of the user who holds the turn wait already; another user comes after them.
    std::vector<std::future<void>> lines;
    for (int count = 0; count < 3; ++count) lines.push_back(line(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(toldWanted, 0) << "only lines of its own user wait";
    lines.push_back(line(1001));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(toldWanted, 1);
    EXPECT_TRUE(budget.isTurnWantedBesides(1000));
    EXPECT_FALSE(budget.isTurnWantedBesides(0)) << "root's turn is its own";
    turn.reset();
    // Waiting for every thread here is what lets the order be read below without the lock.
    for (auto& each : lines) each.get();
    ASSERT_EQ(order.size(), 4U);
    EXPECT_EQ(order[0], 1001U) << "1000 had the turn, and waits behind 1001";
}

} // namespace
} // namespace nimbrel::test
