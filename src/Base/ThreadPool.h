#pragma once

#include "Base/Queue.h"

namespace nimbrel {

/// Runs blocking jobs side by side. No job waits for another: a thread is added whenever none is idle, and ends
/// again after a while without work. When the system has no thread to give, jobs wait for those there are, or, with
/// none, run on the caller's thread.
class ThreadPool final : public Executor {
public:
    /// `startEachThread` runs on each of its threads before any job: what a thread takes over from the one that made
    /// it, such as its priority, and must not keep.
    explicit ThreadPool(Job startEachThread = {});
    /// Waits for the jobs that were already given, and for the end of every thread.
    ~ThreadPool() override;

    void async(Job job) override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

} // namespace nimbrel
