#include <gmock/gmock.h>

#include <future>

#include "IPC/DaemonLineBudget.h"

namespace nimbrel::test {
namespace {

using Share = DaemonLineBudget::Share;

TEST(DaemonLineBudget, KeepsRootsPartAndGivesNoUserMoreThanItsShare) {
    DaemonLineBudget budget({.total = 300, .keptForRoot = 100, .perUser = 150});
    Share first = budget.take(1000, 150, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(budget.take(1000, 1, 0), nullptr) << "at its share, whatever its connections";
    Share second = budget.take(1001, 50, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(budget.take(1002, 1, 0), nullptr) << "the rest is root's";
    Share root = budget.take(0, 100, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(budget.take(0, 1, 0), nullptr);
    first.reset();
    EXPECT_NE(budget.take(0, 150, 0), nullptr) << "root may take what others leave";
}

TEST(DaemonLineBudget, LetsAUserWhoHoldsLessGoFirst) {
    DaemonLineBudget budget({.total = 200, .keptForRoot = 0, .perUser = 150});
    Share holding = budget.take(1000, 120, 0);
    Share leaving = budget.take(1001, 40, 0), staying = budget.take(1001, 40, 0);
    auto more = std::async(std::launch::async, [&] { return budget.take(1000, 30, 1); });
    auto fresh = std::async(std::launch::async, [&] { return budget.take(1002, 30, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    leaving.reset();
    Share granted = fresh.get();
    EXPECT_NE(granted, nullptr);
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

} // namespace
} // namespace nimbrel::test
