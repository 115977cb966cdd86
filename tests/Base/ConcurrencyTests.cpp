/*
 * Checks deferred results, cancellable work items, a serial queue, a thread pool and coroutine
 * tasks. Tests on a ManualQueue move time by hand, so delays of seconds pass at once and the
 * moment of each run is exact. The ThreadQueue and ThreadPool tests use real threads, held
 * together by latches and promises. The pool tests close the pool's scope before they read their
 * counters, so they rely on its destructor to wait for the work.
 */
#include <gmock/gmock.h>

#include <future>
#include <latch>

#include "Base/Completion.h"
#include "Base/Pending.h"
#include "Base/ThreadPool.h"
#include "Base/ThreadQueue.h"
#include "support/Await.h"
#include "support/ThreadShortage.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;

TEST(Pending, SettlesOnceWhenAskedReplacedOrDropped) {
    std::vector<std::string> done;
    // The closure copies name because it outlives this call, but refers to done, which therefore
    // has to outlive every Pending made here.
    auto exchange = [&](std::string name) {
        return Pending<std::string>([&done, name] {
            done.push_back(name);
            return name + " answered";
        });
    };
    Pending<std::string> last = exchange("first");
    EXPECT_TRUE(last.isUnderWay());
    EXPECT_THAT(done, testing::IsEmpty()) << "nothing is waited for before it is wanted";
    EXPECT_EQ(last.settle(), "first answered");
    EXPECT_EQ(last.settle(), "") << "once only";

    // The first exchange is already settled, so this assignment runs nothing. The next one
    // replaces an exchange still under way and runs "second" on the spot.
    last = exchange("second");
    last = exchange("third");
    EXPECT_THAT(done, ElementsAre("first", "second")) << "the next exchange settles the one before";
    {
        // The move takes the unfinished rest along, so it runs once, when forgotten is destroyed
        // at the brace, and last has nothing left to run.
        Pending<std::string> forgotten = std::move(last);
    }
    EXPECT_THAT(done, ElementsAre("first", "second", "third")) << "and one that nobody settles settles as it goes";
    EXPECT_FALSE(last.isUnderWay());

    Pending<> failing([] { throw std::runtime_error("refused"); });
    EXPECT_THROW(failing.settle(), std::runtime_error);
    EXPECT_FALSE(failing.isUnderWay()) << "a rest that failed does not run again";
    EXPECT_EQ(Pending<int>::done(7).settle(), 7);
}

TEST(WorkItem, RunsUntilItIsDroppedOrReplaced) {
    ManualQueue queue;
    std::vector<std::string> runs;
    // Due at 1, but its WorkItem is overwritten on the next line, which cancels it. Otherwise
    // "replaced" would show up in runs.
    WorkItem once = queue.schedule(1, [&] { runs.emplace_back("replaced"); });
    once = queue.schedule(3, [&] { runs.emplace_back("once"); });
    // Ticks fall at 0, 2 and 4 and "once" at 3, so the tick at 4 makes the fourth entry and
    // cancels its own repetition from inside. The callback refers to ticks, so it must not run
    // before repeat has returned.
    WorkItem ticks = queue.repeat(0, 2, [&] {
        runs.emplace_back("tick");
        if (runs.size() > 3) ticks.cancel();
    });
    EXPECT_TRUE(once.isPending());

    queue.advance(100);
    EXPECT_THAT(runs, ElementsAre("tick", "tick", "once", "tick"));
    EXPECT_FALSE(once.isPending());
}

TEST(ThreadQueue, KeepsOrderAndHonoursDelays) {
    ThreadQueue queue("test");
    std::vector<int> order;
    std::promise<void> done;
    // A delay this long exceeds what clocks can hold. If it overflowed into a time already past,
    // -1 would turn up in order.
    WorkItem never = queue.schedule(1e300, [&] { order.push_back(-1); });
    // The delayed job is handed in first and must still come last, so the order 1, 2, 3 cannot
    // come from the order of posting alone.
    queue.sync([&] {
        queue.asyncAfter(0.01, [&] {
            order.push_back(3);
            done.set_value();
        });
        for (int number : {1, 2}) queue.async([&, number] { order.push_back(number); });
    });
    done.get_future().wait();
    queue.stop();
    EXPECT_THAT(order, ElementsAre(1, 2, 3));
}

TEST(ThreadPool, NoJobWaitsForAnotherAndAllEndBeforeThePool) {
    constexpr int jobs = 20;
    // Each job blocks until all 20 have arrived. A pool that kept some of them queued behind
    // others would hang here rather than fail an expectation.
    std::latch allRunning(jobs);
    std::atomic<int> finished = 0;
    {
        ThreadPool pool;
        for (int job = 0; job < jobs; ++job) {
            pool.async([&] {
                allRunning.arrive_and_wait();
                ++finished;
            });
        }
    }
    EXPECT_EQ(finished, jobs);
}

TEST(ThreadPool, EachOfItsThreadsTakesItsFirstStepBeforeAnyJob) {
    // What a thread takes over from its maker, such as its priority, is dropped there, not by each job.
    static thread_local bool stepped = false;
    constexpr int jobs = 3;
    // Holding three jobs at once forces three different threads, which is why exactly three first
    // steps are expected.
    std::latch allRunning(jobs);
    std::atomic<int> steps = 0;
    std::atomic<int> jobsAfterTheStep = 0;
    {
        ThreadPool pool([&] {
            stepped = true;
            ++steps;
        });
        for (int job = 0; job < jobs; ++job) {
            pool.async([&] {
                allRunning.arrive_and_wait();
                // The lambda reads the copy of stepped that belongs to the running thread, and
                // adds 1 only if that thread has taken its step.
                jobsAfterTheStep += stepped;
            });
        }
    }
    EXPECT_EQ(jobsAfterTheStep, jobs);
    EXPECT_EQ(steps, jobs);
}

TEST(ThreadPool, ItsThreadsAreOverWhenItIs) {
    // Libraries free what a thread held in its thread-local state only as that thread ends.
    static std::atomic<int> farewells = 0;
    struct Farewell {
        // The sleep widens the gap between the end of a job and the end of its thread, so a pool
        // that waited for the jobs alone would be caught with too low a count.
        ~Farewell() {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++farewells;
        }
    };
    std::latch bothRunning(2);
    {
        ThreadPool pool;
        for (int job = 0; job < 2; ++job) {
            pool.async([&] {
                // Built when a thread first passes this line and destroyed as that thread ends.
                // The latch keeps both jobs running together, so there are two threads and two
                // farewells.
                thread_local Farewell farewell;
                bothRunning.arrive_and_wait();
            });
        }
    }
    EXPECT_EQ(farewells, 2);
}

TEST(ThreadPool, RunsItsJobsWhenTheSystemHasNoThreadToGive) {
    // The result is empty where threads cannot be withheld, which skips the test; otherwise it
    // holds what the lambda returned.
    auto held = holdsWithoutThreads([] {
        std::atomic<int> ran = 0;
        {
            ThreadPool pool;
            for (int job = 0; job < 3; ++job) pool.async([&] { ++ran; });
        }
        return ran == 3;
    });
    if (!held) GTEST_SKIP() << "no process here can be kept from making threads";
    EXPECT_TRUE(*held);
}

// The Completion is taken by value, so the coroutine's frame keeps its own handle to the outcome
// that the caller completes later.
Task<int> doubledAfterAWhile(Completion<int> input) {
    int value = co_await input;
    co_await SleepFor(5);
    co_return 2 * value;
}

TEST(Task, SeveralWaitForOneCompletionAndTheFirstValueWins) {
    ManualQueue queue;
    Completion<int> input;
    Started first(queue, doubledAfterAWhile(input));
    Started second(queue, doubledAfterAWhile(input));
    input.complete(21);
    input.complete(1);
    // Just short of the 5 that the task sleeps after its input; the next 0.1 completes it. Both
    // tasks give 2 * 21, so the later value 1 was ignored.
    queue.advance(4.9);
    EXPECT_FALSE(first.isDone());
    queue.advance(0.1);
    EXPECT_EQ(first.result(), 42);
    EXPECT_EQ(second.result(), 42);
}

TEST(Task, ATaskWhoseScopeIsGoneNeverWakesUp) {
    // With 0 the task is dropped while it waits for the input, with 1 after the value has come but
    // before the queue runs again, and with 2 during its sleep.
    for (int waitsPassed : {0, 1, 2}) {
        ManualQueue queue;
        Completion<int> input;
        {
            Started task(queue, doubledAfterAWhile(input));
            if (waitsPassed > 0) input.complete(1);
            if (waitsPassed > 1) queue.runPending();
            EXPECT_FALSE(task.isDone());
        }
        // The sanitizers report a frame that is resumed or leaked.
        input.complete(1);
        queue.advance(10);
    }
}

TEST(Task, OffloadedWorkGivesItsResultOrItsException) {
    ManualQueue queue;
    ThreadPool pool;
    // A thread id that differs from the caller's proves that the work ran elsewhere. The second
    // case shows an exception crossing back to the waiting side.
    EXPECT_NE(await(queue, offload(&pool, [] { return std::this_thread::get_id(); })), std::this_thread::get_id());
    EXPECT_THROW(await(queue, offload(&pool, [] { throw std::range_error("no"); })), std::range_error);
}

} // namespace
} // namespace nimbrel::test
