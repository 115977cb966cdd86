#include "Base/ThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Base/ThreadPriority.h"

namespace nimbrel {
namespace {

constexpr std::chrono::seconds idleLifetime{30};

} // namespace

struct ThreadPool::Shared {
    void work();
    /// Under the lock: those that have ended, to be joined outside it.
    std::vector<std::thread> takeEnded() { return std::exchange(ended, {}); }

    Job startEachThread;
    std::mutex lock;
    std::condition_variable jobArrived;
    std::condition_variable threadEnded;
    std::deque<Job> jobs;
    std::size_t threads = 0;
    std::size_t busy = 0;
    bool closing = false;
    std::map<std::thread::id, std::thread> running;
    std::vector<std::thread> ended;
};

namespace {

/// A thread has left its work, but it is over only once its thread-local state is gone too: libraries free theirs
/// there, and a process that ends before that looks as if it had lost the memory.
void join(std::vector<std::thread> threads) {
    for (std::thread& thread : threads) {
        // The last job may be the one that drops the pool.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

} // namespace

void ThreadPool::Shared::work() {
    if (startEachThread) startEachThread();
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
    ended.push_back(std::move(running.extract(std::this_thread::get_id()).mapped()));
    threadEnded.notify_all();
}

ThreadPool::ThreadPool(Job startEachThread) : shared(std::make_shared<Shared>()) {
    shared->startEachThread = std::move(startEachThread);
}

ThreadPool::~ThreadPool() {
    std::unique_lock guard(shared->lock);
    shared->closing = true;
    shared->jobArrived.notify_all();
    shared->threadEnded.wait(guard, [&] { return shared->threads == 0; });
    std::vector<std::thread> ended = shared->takeEnded();
    guard.unlock();
    join(std::move(ended));
}

void ThreadPool::async(Job job) {
    // A thread takes over the priority of the one that makes it, and one that runs behind the others would hold the
    // lock that they take too.
    ThreadPriority::Ahead ahead;
    std::unique_lock guard(shared->lock);
    std::vector<std::thread> ended = shared->takeEnded();
    if (shared->threads <= shared->busy + shared->jobs.size()) {
        try {
            std::thread thread([pool = shared] { pool->work(); });
            shared->running.emplace(thread.get_id(), std::move(thread));
            ++shared->threads;
        } catch (const std::system_error&) {
            // The system has no thread to give. A thread of ours takes the job in its turn; without one, the caller
            // does the work itself, late rather than never.
            if (shared->threads == 0) {
                guard.unlock();
                join(std::move(ended));
                job();
                return;
            }
        }
    }
    shared->jobs.push_back(std::move(job));
    shared->jobArrived.notify_one();
    guard.unlock();
    join(std::move(ended));
}

} // namespace nimbrel
