#pragma once

// Coroutines on one serial queue. Take parameters by value, keep no reference into shared state across a co_await,
// and never make a capturing lambda a coroutine.

#include <coroutine>
#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "Base/Queue.h"

namespace nimbrel {

namespace task_detail {

struct PromiseBase {
    struct ResumeCaller : std::suspend_always {
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> finished) noexcept {
            return finished.promise().caller;
        }
    };

    std::suspend_always initial_suspend() noexcept { return {}; }
    ResumeCaller final_suspend() noexcept { return {}; }
    void unhandled_exception() { failure = std::current_exception(); }

    /// Handed down from the scope through every awaited task.
    SerialQueue* queue = nullptr;
    /// Handed down likewise from the task that set it; see `MarkTask`.
    const void* mark = nullptr;
    std::coroutine_handle<> caller;
    std::exception_ptr failure;
};

template <class T>
struct Returning : PromiseBase {
    void return_value(T value) { result.emplace(std::move(value)); }
    std::optional<T> result;
};

template <>
struct Returning<void> : PromiseBase {
    void return_void() {}
};

} // namespace task_detail

/// Does nothing until it is awaited, or spawned in a TaskScope. An exception reaches whoever awaits it.
template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : task_detail::Returning<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };

    Task(Task&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    ~Task() {
        if (handle) handle.destroy();
    }

    bool await_ready() const noexcept { return false; }

    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> caller) noexcept {
        handle.promise().queue = caller.promise().queue;
        handle.promise().mark = caller.promise().mark;
        handle.promise().caller = caller;
        return handle;
    }

    T await_resume() {
        if (handle.promise().failure) std::rethrow_exception(handle.promise().failure);
        if constexpr (!std::is_void_v<T>) return std::move(*handle.promise().result);
    }

private:
    explicit Task(std::coroutine_handle<promise_type> owned) : handle(owned) {}

    std::coroutine_handle<promise_type> handle;
};

/// Owns the tasks that nobody awaits. Destroying the scope destroys those still suspended, so a task never wakes up
/// in an object that is gone: make the scope the last member of the object whose tasks it runs. Used on the queue.
class TaskScope {
public:
    explicit TaskScope(SerialQueue& home) : queue(home) {}
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope();

    /// The task starts in a later job of the queue, never inside this call. It must not throw.
    void spawn(Task<> task);

private:
    struct Root;
    static Root run(Task<> task);

    SerialQueue& queue;
    std::set<std::coroutine_handle<>> running;
};

/// `co_await MarkTask(owner)`: the task, and every task that it awaits from now on, carries the mark until it ends. So
/// an object can tell the work that it awaits from the work of others that interleaves with it on the queue.
class [[nodiscard]] MarkTask : public std::suspend_always {
public:
    explicit MarkTask(const void* owner) : mark(owner) {}

    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> task) const noexcept {
        task.promise().mark = mark;
        return false;
    }

private:
    const void* mark;
};

/// `co_await TaskMark()` gives the mark that the running task carries, or nothing.
class [[nodiscard]] TaskMark : public std::suspend_always {
public:
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> task) noexcept {
        mark = task.promise().mark;
        return false;
    }
    const void* await_resume() const noexcept { return mark; }

private:
    const void* mark = nullptr;
};

/// `co_await SleepFor(2)` goes on after that time of the task's queue.
class [[nodiscard]] SleepFor : public std::suspend_always {
public:
    explicit SleepFor(Seconds time) : delay(time) {}

    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> sleeper) {
        wakeUp = sleeper.promise().queue->schedule(delay, [sleeper] { sleeper.resume(); });
    }

private:
    Seconds delay;
    WorkItem wakeUp;
};

} // namespace nimbrel
