#pragma once

#include "Base/Queue.h"

namespace nimbrel {

/// Turns a burst of events into one call, made once they have paused. Used on its queue only.
class Debouncer {
public:
    Debouncer(SerialQueue& serialQueue, Seconds quietPeriod, Job afterBurst)
        : queue(serialQueue), quiet(quietPeriod), action(std::move(afterBurst)) {}

    void trigger() { pending = queue.schedule(quiet, action); }

private:
    SerialQueue& queue;
    Seconds quiet;
    Job action;
    WorkItem pending;
};

} // namespace nimbrel
