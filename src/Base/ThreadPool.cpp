#include "Base/ThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace nimbrel {
namespace {

constexpr std::chrono::seconds idleLifetime{30};

} // namespace

struct ThreadPool::Shared {
    void work();

    std::mutex lock;
    std::condition_variable jobArrived;
    std::condition_variable threadEnded;
    std::deque<Job> jobs;
    std::size_t threads = 0;
    std::size_t busy = 0;
    bool closing = false;
};

void ThreadPool::Shared::work() {
    std::unique_lock guard(lock);
    while (jobArrived.wait_for(guard, idleLifetime, [&] { return closing || !jobs.empty(); }) && !jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        ++busy;
        guard.unlock();
        job();
        job = nullptr;
        guard.lock();
        --busy;
    }
    --threads;
    threadEnded.notify_all();
}

ThreadPool::ThreadPool() : shared(std::make_shared<Shared>()) {}

ThreadPool::~ThreadPool() {
    std::unique_lock guard(shared->lock);
    shared->closing = true;
    shared->jobArrived.notify_all();
    shared->threadEnded.wait(guard, [&] { return shared->threads == 0; });
}

void ThreadPool::async(Job job) {
    std::unique_lock guard(shared->lock);
    if (shared->threads <= shared->busy + shared->jobs.size()) {
        try {
            std::thread([pool = shared] { pool->work(); }).detach();
            ++shared->threads;
        } catch (const std::system_error&) {
            // The system has no thread to give. A thread of ours takes the job in its turn; without one, the caller
            // does the work itself, late rather than never.
            if (shared->threads == 0) {
                guard.unlock();
                job();
                return;
            }
        }
    }
    shared->jobs.push_back(std::move(job));
    shared->jobArrived.notify_one();
}

} // namespace nimbrel
