/*
 * Keeps jobs in a map sorted by due time and runs them on the thread that advances the queue.
 * `runNext` takes out the earliest job, moves the clock to its time and runs it; `advance` and
 * `runUntil` repeat that. The lock guards the map, not the jobs.
 */
#include "support/ManualQueue.h"

#include <chrono>

namespace nimbrel::test {

void ManualClock::advance(Seconds time) {
    wall = wall + time;
    steady = steady + time;
}

ManualQueue::~ManualQueue() {
    // What a job captured may give another job as it is destroyed.
    while (!jobs.empty()) std::exchange(jobs, {});
}

void ManualQueue::asyncAfter(Seconds delay, Job job) {
    std::lock_guard guard(lock);
    // A negative delay counts as zero, and jobs with equal times keep the order in which they
    // came.
    jobs.emplace(clock.uptime() + std::max(delay, 0.0), std::move(job));
    arrived.notify_all();
}

bool ManualQueue::runNext(Seconds latest) {
    // Sums of delays such as 0.1 s do not come out exact.
    constexpr Seconds tolerance = 1e-6;
    std::unique_lock guard(lock);
    if (jobs.empty() || jobs.begin()->first > latest + tolerance) return false;
    auto next = jobs.extract(jobs.begin());
    // The job may give further jobs, which takes this same lock.
    guard.unlock();
    clock.advance(std::max(next.key() - clock.uptime(), 0.0));
    next.mapped()();
    return true;
}

void ManualQueue::advance(Seconds time) {
    Seconds end = clock.uptime() + time;
    // From 1000, `advance(10)` runs a job due at 1004 with the clock at 1004 and then ends at
    // 1010. The maximum matters when a job has itself moved the clock past the end.
    while (runNext(std::max(end, clock.uptime()))) {
    }
    clock.advance(std::max(end - clock.uptime(), 0.0));
}

bool ManualQueue::runUntil(const std::function<bool()>& done, Seconds limit) {
    for (Deadline deadline(limit); !done();) {
        if (runNext(clock.uptime())) continue;
        if (deadline.expired()) return false;
        std::unique_lock guard(lock);
        // The wait is short because `done` may come to hold without a new job.
        arrived.wait_for(guard, std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace nimbrel::test
