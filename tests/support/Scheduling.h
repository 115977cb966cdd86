#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace nimbrel::test {

/// What `ThreadPriority` sets of a thread: whether it is in the scheduler's batch class, and its nice value.
struct Scheduling {
    bool batch;
    int nice;
    bool operator==(const Scheduling&) const = default;
};

/// Of the calling thread, or of the thread with that id.
inline Scheduling schedulingOf(pid_t thread = ::gettid()) {
    return {::sched_getscheduler(thread) == SCHED_BATCH, ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread))};
}

} // namespace nimbrel::test
