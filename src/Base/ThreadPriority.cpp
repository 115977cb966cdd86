#include "Base/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace nimbrel {
namespace {

/// What `ThreadPriority` set, and whether an `Ahead` holds the thread at the usual priority meanwhile.
thread_local int lowered = 0;
thread_local bool heldAhead = false;

/// Behind is the scheduler's batch class, whose threads take the processor from no thread that they wake beside, at a
/// nice value that leaves them a thirtieth of a share while others want it: at a nice value of 10 alone, hundreds of
/// a member's threads woken in turn took it from the engine's queue again and again. They are never left out
/// altogether, as in the idle class, where one that holds a lock of the kernel's stops everyone who waits for it.
void setOwnNice(int nice) {
    sched_param none{};
    auto self = static_cast<pid_t>(::gettid());
    (void)::sched_setscheduler(self, nice > 0 ? SCHED_BATCH : SCHED_OTHER, &none);
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(self), nice);
}

} // namespace

ThreadPriority::ThreadPriority(int nice) : before(lowered) {
    if (nice == lowered) return;
    lowered = nice;
    if (!heldAhead) setOwnNice(nice);
}

ThreadPriority::~ThreadPriority() {
    if (lowered == before) return;
    lowered = before;
    if (!heldAhead) setOwnNice(before);
}

void ThreadPriority::settle(int nice) {
    lowered = nice;
    heldAhead = false;
    setOwnNice(nice);
}

int ThreadPriority::ofThisThread() {
    return lowered;
}

ThreadPriority::Ahead::Ahead() : raised(lowered > 0 && !heldAhead) {
    if (!raised) return;
    heldAhead = true;
    setOwnNice(0);
}

ThreadPriority::Ahead::~Ahead() {
    if (!raised) return;
    heldAhead = false;
    setOwnNice(lowered);
}

} // namespace nimbrel
