#pragma once

#include <deque>

#include "Base/Clock.h"
#include "Base/LockedBox.h"
#include "Base/Queue.h"

namespace nimbrel {

/// The way back to the engine's queue. Copies may go to any thread and outlive the engine: a job runs only while the
/// engine exists, so it may refer to the engine's owners freely.
class Mailbox {
public:
    /// A job posted in its turn waits for all that came before it. One posted ahead runs before the next job that
    /// was posted in its turn, but never two of them in a row: whatever else waits on the queue lets one through at
    /// most. Each lane keeps its own order.
    enum class Lane { inTurn, ahead };

    explicit Mailbox(SerialQueue& queue) : destination(std::make_shared<LockedBox<Destination>>(Destination{&queue})) {}

    void post(Job job, Lane lane = Lane::inTurn) const;
    void postAfter(Seconds delay, Job job) const;
    /// For every copy, and for the jobs that are already queued.
    void close();

private:
    struct Destination {
        SerialQueue* queue = nullptr;
        std::deque<Job> ahead;
    };

    Job whileOpen(Job job) const;
    static void runOneAhead(LockedBox<Destination>& box);

    std::shared_ptr<LockedBox<Destination>> destination;
};

/// The engine's time: its clock, delayed work on its queue, and blocking work away from it.
class Scheduler {
public:
    Scheduler(const Clock& time, SerialQueue& engineQueue, Executor& pool)
        : clock(time), queue(engineQueue), background(pool), inbox(engineQueue) {}
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    ~Scheduler() { inbox.close(); }

    Date now() const { return clock.now(); }
    const Mailbox& mailbox() const { return inbox; }

    void after(Seconds delay, Job job) { inbox.postAfter(delay * delayScale, std::move(job)); }
    [[nodiscard]] WorkItem schedule(Seconds delay, Job job) {
        return queue.schedule(delay * delayScale, std::move(job));
    }
    [[nodiscard]] WorkItem repeat(Seconds firstDelay, Seconds period, Job job) {
        return queue.repeat(firstDelay * delayScale, period * delayScale, std::move(job));
    }

    /// Runs `work` on another thread, then `finish` with its result on the queue. `work` may outlive the engine, so
    /// it takes copies; `finish` holds a session by `weak_ptr` and checks its generation.
    template <class Work, class Finish>
    void offload(Work work, Finish finish, Mailbox::Lane lane = Mailbox::Lane::inTurn) {
        background.async([work = std::move(work), finish = std::move(finish), reply = inbox, lane]() mutable {
            reply.post([finish = std::move(finish), result = work()]() mutable { finish(std::move(result)); }, lane);
        });
    }

    /// Multiplies every delay and period.
    double delayScale = 1;

private:
    const Clock& clock;
    SerialQueue& queue;
    Executor& background;
    Mailbox inbox;
};

} // namespace nimbrel
