#include "Base/ThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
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
    std::lock_guard guard(shared->lock);
    if (shared->threads <= shared->busy + shared->jobs.size()) {
        std::thread([pool = shared] { pool->work(); }).detach();
        ++shared->threads;
    }
    shared->jobs.push_back(std::move(job));
    shared->jobArrived.notify_one();
}

} // namespace nimbrel
