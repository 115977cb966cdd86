#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "Base/Clock.h"
#include "Base/Queue.h"

namespace nimbrel::test {

/// Stands still until a test moves it. Starts at 2026-01-15 12:00:00 UTC.
class ManualClock final : public Clock {
public:
    Date now() const override { return {wall}; }
    Seconds uptime() const override { return steady; }

    void setNow(Date date) { wall = date.since1970; }
    /// Moves the wall clock alone, as a sleep of the machine does.
    void sleep(Seconds time) { wall = wall + time; }
    /// Runs no timers: a test with a queue calls `ManualQueue::advance`.
    void advance(Seconds time);

private:
    std::atomic<Seconds> wall = 1768478400;
    std::atomic<Seconds> steady = 1000;
};

/// A queue whose jobs run on the test's own thread, when the test says so. Jobs may be given from any thread.
class ManualQueue final : public SerialQueue {
public:
    ~ManualQueue() override;

    void async(Job job) override { asyncAfter(0, std::move(job)); }
    void asyncAfter(Seconds delay, Job job) override;

    /// Runs what is due, and what that makes due, without moving the clock.
    void runPending() { advance(0); }
    /// Moves the clock, running each job at its own time.
    void advance(Seconds time);
    /// For jobs that real threads will give: runs them as they come until `done` holds. False after `limit` of real
    /// time. The clock stands still.
    [[nodiscard]] bool runUntil(const std::function<bool()>& done, Seconds limit = 20);

    ManualClock clock;

private:
    bool runNext(Seconds latest);

    std::mutex lock;
    std::condition_variable arrived;
    std::multimap<Seconds, Job> jobs;
};

} // namespace nimbrel::test
