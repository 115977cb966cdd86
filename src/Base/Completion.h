#pragma once

#include <variant>
#include <vector>

#include "Base/LockedBox.h"
#include "Base/Task.h"

namespace nimbrel {

/// A value that arrives once, from any thread, for any number of awaiting tasks. Copies share the value.
template <class T = std::monostate>
class Completion {
    struct Awaiter;
    struct State {
        std::optional<T> value;
        std::vector<Awaiter*> waiting;
    };

    struct Awaiter {
        std::shared_ptr<LockedBox<State>> state;
        SerialQueue* queue = nullptr;
        std::coroutine_handle<> task;
        WorkItem wakeUp;

        ~Awaiter() {
            state->withLock([this](State& shared) { std::erase(shared.waiting, this); });
        }

        bool await_ready() const noexcept { return false; }

        template <class Promise>
        bool await_suspend(std::coroutine_handle<Promise> waiter) {
            queue = waiter.promise().queue;
            task = waiter;
            return state->withLock([this](State& shared) {
                if (!shared.value) shared.waiting.push_back(this);
                return !shared.value;
            });
        }

        T await_resume() const {
            return state->withLock([](const State& shared) { return *shared.value; });
        }
    };

public:
    /// The first value wins, which is how a reply races its time limit. Waiters go on in later jobs of their queue.
    void complete(T value = T{}) const {
        state->withLock([&](State& shared) {
            if (shared.value) return;
            shared.value.emplace(std::move(value));
            for (Awaiter* waiter : std::exchange(shared.waiting, {})) {
                waiter->wakeUp = waiter->queue->schedule(0, [task = waiter->task] { task.resume(); });
            }
        });
    }

    bool isComplete() const {
        return state->withLock([](const State& shared) { return shared.value.has_value(); });
    }

    Awaiter operator co_await() const { return Awaiter{state}; }

private:
    std::shared_ptr<LockedBox<State>> state = std::make_shared<LockedBox<State>>();
};

/// Runs blocking work on another executor and goes on with its result or its exception. The work takes copies, for
/// it runs to its end even when the task is destroyed meanwhile.
template <class Work>
Task<std::invoke_result_t<Work&>> offload(Executor* executor, Work work) {
    using Result = std::invoke_result_t<Work&>;
    using Outcome =
        std::variant<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>, std::exception_ptr>;
    Completion<std::shared_ptr<Outcome>> done;
    executor->async([done, work = std::move(work)]() mutable {
        Outcome outcome(std::in_place_index<1>);
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome.template emplace<0>();
            } else {
                outcome.template emplace<0>(work());
            }
        } catch (...) {
            outcome.template emplace<1>(std::current_exception());
        }
        done.complete(std::make_shared<Outcome>(std::move(outcome)));
    });
    // Moved out, so that the worker never drops the last reference to an exception that was read here: the count of
    // those references is kept where ThreadSanitizer cannot see it.
    Outcome outcome = std::move(*co_await done);
    if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
    if constexpr (!std::is_void_v<Result>) co_return std::get<0>(std::move(outcome));
}

} // namespace nimbrel
