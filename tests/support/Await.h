#pragma once

#include <stdexcept>
#include <variant>

#include "Base/Task.h"
#include "support/ManualQueue.h"

namespace nimbrel::test {

/// A task that has run as far as it can without the clock moving, so that a test can act while it waits.
template <class T>
class Started {
public:
    Started(ManualQueue& queue, Task<T> task) : scope(queue) {
        scope.spawn(record(std::move(task)));
        queue.runPending();
    }

    bool isDone() const { return value || failure; }

    /// Throws what the task threw.
    T result() const {
        if (failure) std::rethrow_exception(failure);
        if (!value) throw std::logic_error("the task is still waiting");
        if constexpr (!std::is_void_v<T>) return *value;
    }

private:
    Task<> record(Task<T> task) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                value.emplace();
            } else {
                value.emplace(co_await task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }

    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr failure;
    TaskScope scope;
};

/// The result of a task that waits for no timer. It may wait for real threads.
template <class T>
T await(ManualQueue& queue, Task<T> task) {
    Started<T> started(queue, std::move(task));
    (void)queue.runUntil([&] { return started.isDone(); });
    return started.result();
}

} // namespace nimbrel::test
