/*
 * Delayed and repeating work lives in a state shared by the `WorkItem` and the closure waiting on
 * the queue. Cancelling only empties the job box, so the closure still comes due, finds null and
 * ends.
 */
#include "Base/Queue.h"

#include <optional>

#include "Base/LockedBox.h"

namespace nimbrel {

struct WorkItem::State {
    State(Job work, std::optional<Seconds> interval) : job(std::make_shared<Job>(std::move(work))), period(interval) {}

    /// Null once cancelled or done, so that what the job captured is let go at once and not when its time comes.
    LockedBox<std::shared_ptr<Job>> job;
    const std::optional<Seconds> period;
};

WorkItem& WorkItem::operator=(WorkItem&& other) noexcept {
    if (this != &other) {
        cancel();
        state = std::move(other.state);
    }
    return *this;
}

void WorkItem::cancel() {
    if (auto cancelled = std::move(state)) cancelled->job.set(nullptr);
}

bool WorkItem::isPending() const {
    return state && state->job.value();
}

WorkItem SerialQueue::schedule(Seconds delay, Job job) {
    auto state = std::make_shared<WorkItem::State>(std::move(job), std::nullopt);
    arm(state, delay);
    return WorkItem(state);
}

WorkItem SerialQueue::repeat(Seconds firstDelay, Seconds period, Job job) {
    auto state = std::make_shared<WorkItem::State>(std::move(job), period);
    arm(state, firstDelay);
    return WorkItem(state);
}

void SerialQueue::arm(std::shared_ptr<WorkItem::State> state, Seconds delay) {
    asyncAfter(delay, [this, state = std::move(state)] {
        // One-time work takes the job out, which makes `isPending` false before it runs. Repeating
        // work leaves it in the box and holds a second reference, so a job may cancel its own item
        // while running.
        auto job = state->period ? state->job.value() : state->job.take();
        if (!job) return;
        (*job)();
        // A one-time job's box is empty by now, so `period` is read only when set.
        if (state->job.value()) arm(state, *state->period);
    });
}

} // namespace nimbrel
