#pragma once

#include <functional>
#include <memory>

#include "Base/Date.h"

namespace nimbrel {

using Job = std::function<void()>;

/// Somewhere to run work. `async` may be called from any thread and never runs the job before it returns.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(Job job) = 0;
};

/// Delayed or repeating work. Dropping or overwriting the item cancels the work.
class WorkItem {
public:
    WorkItem() = default;
    WorkItem(WorkItem&&) noexcept = default;
    WorkItem& operator=(WorkItem&& other) noexcept;
    ~WorkItem() { cancel(); }

    /// Called on the work's own queue, this guarantees that the job does not start again.
    void cancel();
    /// False once it is cancelled, and for one-time work from the moment its job starts.
    bool isPending() const;

private:
    friend class SerialQueue;
    struct State;
    explicit WorkItem(std::shared_ptr<State> shared) : state(std::move(shared)) {}

    std::shared_ptr<State> state;
};

/// Runs its jobs one at a time, in the order in which they became due.
class SerialQueue : public Executor {
public:
    /// Work that nobody will want to cancel.
    virtual void asyncAfter(Seconds delay, Job job) = 0;

    [[nodiscard]] WorkItem schedule(Seconds delay, Job job);
    /// The period is counted from the end of each run, so slow runs never pile up.
    [[nodiscard]] WorkItem repeat(Seconds firstDelay, Seconds period, Job job);

private:
    void arm(std::shared_ptr<WorkItem::State> state, Seconds delay);
};

} // namespace nimbrel
