/*
 * Checks the budget that limits route repairs within a sliding window, by asking it at chosen
 * uptimes.
 */
#include <gtest/gtest.h>

#include "Engine/Watchdog/RouteRepairBudget.h"

namespace nimbrel::test {
namespace {

using enum RouteRepairBudget::Verdict;

TEST(RouteRepairBudget, AProgramThatKeepsDeletingIsAnsweredAFewTimesAWindowAndNamedOnce) {
    RouteRepairBudget budget;
    // Spends the whole budget, with one repair each half second from 0.
    for (std::size_t count = 0; count < RouteRepairBudget::repairsPerWindow; ++count) {
        EXPECT_EQ(budget.ask(0.5 * static_cast<double>(count)), repair) << count;
    }
    struct Case {
        Seconds uptime;
        RouteRepairBudget::Verdict verdict;
    };
    // The repair made at 0 leaves the ten-second window at 10 and frees one place. The repair at
    // 10 fills it, so 10.2 is refused, and as a first refusal again because a repair came between.
    // At 10.5 the one made at 0.5 leaves.
    for (auto [uptime, verdict] : std::to_array<Case>({{5, firstRefusal},
                                                       {6, refusal},
                                                       {9.9, refusal},
                                                       {10, repair},
                                                       {10.2, firstRefusal},
                                                       {10.5, repair},
                                                       {40, repair}})) {
        EXPECT_EQ(budget.ask(uptime), verdict) << uptime;
    }
}

} // namespace
} // namespace nimbrel::test
