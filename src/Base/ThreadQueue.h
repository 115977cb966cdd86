#pragma once

#include <string>

#include "Base/Queue.h"

namespace nimbrel {

/// A serial queue with a thread of its own.
class ThreadQueue final : public SerialQueue {
public:
    explicit ThreadQueue(const std::string& label);
    ~ThreadQueue() override;

    void async(Job job) override;
    void asyncAfter(Seconds delay, Job job) override;

    /// Runs the job on the queue and waits for it. Not to be called from the queue itself.
    void sync(const Job& job);
    /// Waits for the running job; no other will start. Call it before destroying what the jobs use.
    void stop();

private:
    struct Loop;
    std::shared_ptr<Loop> loop;
};

} // namespace nimbrel
