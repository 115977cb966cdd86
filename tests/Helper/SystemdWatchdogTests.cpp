// Whether systemd hears the helper. A helper that stops being heard, under a real systemd, is in the lab.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Helper/SystemdNotify.h"
#include "support/ManualQueue.h"

namespace nimbrel::test {
namespace {

TEST(SystemdWatchdog, IsToldOnlyAsTheQueueGetsOn) {
    ManualQueue queue;
    std::atomic<int> told = 0;
    {
        SystemdWatchdog watchdog(8, [&] { ++told; });
        watchdog.feedFrom(queue);
        queue.advance(8);
        // Several times within each period, so that a late run of the queue still comes in time.
        EXPECT_GE(told, 8);
        int before = told;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(told, before) << "told without the queue";
    }
    int afterEnd = told;
    queue.advance(16);
    EXPECT_EQ(told, afterEnd);
}

TEST(SystemdWatchdog, IsToldWhileAnEndingHoldsTheQueueButNotForLonger) {
    ManualQueue stuck;
    std::atomic<int> told = 0;
    SystemdWatchdog watchdog(0.08, [&] { ++told; });
    watchdog.feedFrom(stuck);
    watchdog.feedWhileEnding(0.3);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_GE(told, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int afterLimit = told;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(told, afterLimit);
}

} // namespace
} // namespace nimbrel::test
