/*
 * Checks that a priority object changes the nice value of the thread that makes it and puts it
 * back when its scope ends; this runs on a thread of its own, so the runner's thread keeps its
 * value.
 */
#include <gmock/gmock.h>

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "Helper/ServingPriority.h"

namespace nimbrel::test {
namespace {

// Linux keeps a nice value for each thread, so the thread's id is asked about here, not the
// process's.
int ownNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(ServingPriority, PutsAThreadThatServesAnotherUserBehindRootsAndThenBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may raise a thread's priority again";
    std::thread([] {
        {
            ServingPriority serving(1000);
            EXPECT_EQ(ownNice(), ServingPriority::othersNice);
        }
        EXPECT_EQ(ownNice(), 0) << "a pool's thread may serve root next";
        ServingPriority serving(0);
        EXPECT_EQ(ownNice(), 0);
    }).join();
}

} // namespace
} // namespace nimbrel::test
