#include <gmock/gmock.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "Base/ThreadPriority.h"

namespace nimbrel::test {
namespace {

/// Whether the thread is in the scheduler's batch class, and its nice value.
struct Seen {
    bool batch;
    int nice;
    bool operator==(const Seen&) const = default;
};

Seen ownPriority() {
    return {::sched_getscheduler(0) == SCHED_BATCH, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))};
}

constexpr Seen level{false, 0};
constexpr Seen behind{true, ThreadPriority::othersNice};
constexpr Seen ahead{false, ThreadPriority::rootsNice};

class ThreadPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root may raise a thread's priority again";
    }
};

TEST_F(ThreadPriorityTest, PutsAThreadThatWorksForAnotherUserBehindAndThenBack) {
    std::thread([] {
        {
            ThreadPriority working = ThreadPriority::forUser(1000);
            EXPECT_EQ(ownPriority(), behind);
        }
        EXPECT_EQ(ownPriority(), level) << "a pool's thread may serve root next";
        {
            ThreadPriority root = ThreadPriority::forUser(0);
            EXPECT_EQ(ownPriority(), ahead);
            ThreadPriority other = ThreadPriority::forUser(1000);
            EXPECT_EQ(ownPriority(), behind);
        }
        EXPECT_EQ(ownPriority(), level);
    }).join();
}

TEST_F(ThreadPriorityTest, HoldsWhatOthersWaitForAtTheUsualPriority) {
    std::thread([] {
        ThreadPriority working = ThreadPriority::forUser(1000);
        {
            ThreadPriority::Ahead holding;
            EXPECT_EQ(ownPriority(), level);
            {
                ThreadPriority::Ahead again;
                EXPECT_EQ(ownPriority(), level);
            }
            EXPECT_EQ(ownPriority(), level) << "only the outermost puts the thread back";
        }
        EXPECT_EQ(ownPriority(), behind);
    }).join();
    std::thread([] {
        ThreadPriority root = ThreadPriority::forUser(0);
        ThreadPriority::Ahead holding;
        EXPECT_EQ(ownPriority(), ahead) << "a thread that is not behind keeps its priority";
    }).join();
}

} // namespace
} // namespace nimbrel::test
