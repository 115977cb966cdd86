/*
 * Checks the scheduling of a thread while ThreadPriority and ThreadPriority::Ahead objects live on
 * it. Both change the thread that makes them and undo this when destroyed, so each scenario runs
 * in a thread of its own and leaves the test runner's priority alone.
 */
#include <gmock/gmock.h>

#include <thread>

#include "Base/ThreadPriority.h"
#include "support/Scheduling.h"

namespace nimbrel::test {
namespace {

constexpr Scheduling level{false, 0};
constexpr Scheduling behind{true, ThreadPriority::othersNice};
constexpr Scheduling ahead{false, ThreadPriority::rootsNice};

class ThreadPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this right a thread could be put behind but not brought back, and the checks
        // after each scope would fail.
        if (::geteuid() != 0) GTEST_SKIP() << "only root may raise a thread's priority again";
    }
};

TEST_F(ThreadPriorityTest, PutsAThreadThatWorksForAnotherUserBehindAndThenBack) {
    std::thread([] {
        {
            ThreadPriority working = ThreadPriority::forUser(1000);
            EXPECT_EQ(schedulingOf(), behind);
        }
        EXPECT_EQ(schedulingOf(), level) << "a pool's thread may serve root next";
        {
            ThreadPriority root = ThreadPriority::forUser(0);
            EXPECT_EQ(schedulingOf(), ahead);
            // The inner object overrides the outer one, and both are undone in reverse order, back
            // to level.
            ThreadPriority other = ThreadPriority::forUser(1000);
            EXPECT_EQ(schedulingOf(), behind);
        }
        EXPECT_EQ(schedulingOf(), level);
    }).join();
}

TEST_F(ThreadPriorityTest, HoldsWhatOthersWaitForAtTheUsualPriority) {
    std::thread([] {
        ThreadPriority working = ThreadPriority::forUser(1000);
        {
            // Lifts the thread from behind to level, not to ahead.
            ThreadPriority::Ahead holding;
            EXPECT_EQ(schedulingOf(), level);
            {
                ThreadPriority::Ahead again;
                EXPECT_EQ(schedulingOf(), level);
            }
            EXPECT_EQ(schedulingOf(), level) << "only the outermost puts the thread back";
        }
        EXPECT_EQ(schedulingOf(), behind);
    }).join();
    std::thread([] {
        ThreadPriority root = ThreadPriority::forUser(0);
        ThreadPriority::Ahead holding;
        EXPECT_EQ(schedulingOf(), ahead) << "a thread that is not behind keeps its priority";
    }).join();
}

} // namespace
} // namespace nimbrel::test
