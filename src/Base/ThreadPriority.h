#pragma once

#include <sys/types.h>

namespace nimbrel {

/// The scheduling priority of the calling thread, for the object's life. A thread that works for a user other than
/// root runs behind the helper's other threads, so that however many such users ask, root's work and the helper's own
/// come first. Such a thread still takes locks that the others take, and one that the scheduler keeps waiting while it
/// holds one keeps them waiting as long, whatever their priority: it holds each at the usual priority (`Ahead`).
class ThreadPriority {
public:
    /// A nice value: above 0 behind the others, in the scheduler's batch class; below 0 ahead of them. Without the
    /// right to raise it again, a thread stays behind.
    explicit ThreadPriority(int nice);
    ~ThreadPriority();
    ThreadPriority(const ThreadPriority&) = delete;
    ThreadPriority& operator=(const ThreadPriority&) = delete;

    /// Of a thread that works for root, as of the helper's own that must never wait behind users' work: the engine's
    /// queue, the threads that wait to serve a connection.
    static constexpr int rootsNice = -10;
    static constexpr int othersNice = 15;
    /// Of a thread that works for `user`.
    static ThreadPriority forUser(uid_t user) { return ThreadPriority(user == 0 ? rootsNice : othersNice); }
    /// For a thread that has just started: `nice` from now on, in place of the priority that it took over from the
    /// thread that made it. A `ThreadPriority` that it holds later gives it back this one.
    static void settle(int nice);
    /// As the innermost `ThreadPriority` of the calling thread set it, or 0.
    static int ofThisThread();

    /// For its life, a thread that was put behind runs at the usual priority; any other runs as it did. Around what
    /// such a thread holds while others may wait for it: a lock, above all.
    class Ahead {
    public:
        Ahead();
        ~Ahead();
        Ahead(const Ahead&) = delete;
        Ahead& operator=(const Ahead&) = delete;

    private:
        bool raised = false;
    };

private:
    int before;
};

} // namespace nimbrel
