/*
 * Runs jobs one after another on a single thread that drives an io_context. Immediate, delayed and
 * blocking calls all end as handlers posted to that context, so none of them overlap. The thread
 * holds a plain pointer into the loop record, which is why stop has to join it before the record
 * goes away.
 */
#include "Base/ThreadQueue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "Base/ThreadName.h"

namespace nimbrel {
namespace {

/// Longer than any process lives, and far from overflowing the timer's nanoseconds.
constexpr Seconds longestDelay = 100.0 * 365 * 86400;

} // namespace

struct ThreadQueue::Loop {
    boost::asio::io_context context{1};
    std::thread thread;
};

ThreadQueue::ThreadQueue(const std::string& label) : loop(std::make_shared<Loop>()) {
    // The thread is named after the last part of the label: "app.sync" gives "sync". Without a
    // dot, npos + 1 wraps to 0 and the whole label is kept.
    loop->thread = std::thread([context = &loop->context, name = label.substr(label.rfind('.') + 1)] {
        nameThisThread(name);
        // Without the guard, run would return as soon as no handler was left, and the thread would
        // end.
        auto keepRunning = boost::asio::make_work_guard(*context);
        context->run();
    });
}

ThreadQueue::~ThreadQueue() {
    stop();
}

void ThreadQueue::async(Job job) {
    boost::asio::post(loop->context, std::move(job));
}

void ThreadQueue::asyncAfter(Seconds delay, Job job) {
    // Written as a negation so that NaN, like zero and negative delays, runs the job without a
    // timer.
    if (!(delay > 0)) return async(std::move(job));
    using Duration = boost::asio::steady_timer::duration;
    // Capped before the conversion, so an infinite delay cannot overflow. Rounding up keeps the
    // job from running early.
    auto wait = std::chrono::ceil<Duration>(std::chrono::duration<Seconds>(std::min(delay, longestDelay)));
    // The timer is made on the queue's thread, so that no other thread ever shares it.
    async([context = &loop->context, due = std::chrono::steady_clock::now() + wait, job = std::move(job)]() mutable {
        auto timer = std::make_shared<boost::asio::steady_timer>(*context, due);
        // The handler owns the timer. If the timer died with this scope, its wait would be
        // cancelled and the job, which ignores the error code, would run at once.
        timer->async_wait([timer, job = std::move(job)](boost::system::error_code) { job(); });
    });
}

void ThreadQueue::sync(const Job& job) {
    auto task = std::make_shared<std::packaged_task<void()>>(job);
    auto done = task->get_future();
    async([task] { (*task)(); });
    // Also rethrows here what the job threw, instead of letting it end the queue's thread.
    done.get();
}

void ThreadQueue::stop() {
    loop->context.stop();
    // A second call finds nothing to join, so the destructor may follow an explicit stop.
    if (loop->thread.joinable()) loop->thread.join();
}

} // namespace nimbrel
