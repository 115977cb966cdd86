/*
 * Each spawned task is awaited by a small outer coroutine, whose handle stays in `running` until
 * its frame is destroyed, either by finishing or by the scope's destructor.
 */
#include "Base/Task.h"

namespace nimbrel {

/// The outermost frame of a spawned task. It frees itself when the task ends.
struct TaskScope::Root {
    struct promise_type {
        ~promise_type() { scope->running.erase(std::coroutine_handle<promise_type>::from_promise(*this)); }

        Root get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        // A failure of the awaited task is rethrown inside `run` and ends the process here.
        void unhandled_exception() { std::terminate(); }

        TaskScope* scope = nullptr;
        SerialQueue* queue = nullptr;
        const void* mark = nullptr;
        // Destroyed with the frame, which cancels a start still waiting in the queue.
        WorkItem start;
    };

    std::coroutine_handle<promise_type> handle;
};

TaskScope::~TaskScope() {
    // Each destroyed frame erases its own entry, so the loop takes the first anew instead of
    // iterating.
    while (!running.empty()) {
        std::coroutine_handle<> suspended = *running.begin();
        suspended.destroy();
    }
}

TaskScope::Root TaskScope::run(Task<> task) {
    co_await task;
}

void TaskScope::spawn(Task<> task) {
    auto root = run(std::move(task)).handle;
    running.insert(root);
    root.promise().scope = this;
    root.promise().queue = &queue;
    root.promise().start = queue.schedule(0, [root] { root.resume(); });
}

} // namespace nimbrel
