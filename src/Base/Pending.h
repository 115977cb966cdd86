#pragma once

#include <concepts>
#include <memory>
#include <utility>

namespace nimbrel {

/// The second half of an exchange whose first half has gone out: what is left to do once the other side has answered,
/// and what that gives. Whoever began the exchange owns it, and the work in between goes on while the answer comes.
///
/// It is settled once: when `settle` is called, or else when it is replaced or destroyed, so that a forgotten settle
/// changes only when the answers are taken and never whether. Make it the last member of an object whose state its
/// rest uses. Unlike a `Task`, it needs no coroutine to wait in and no queue: the engine's side calls it in place.
template <class T = void>
class [[nodiscard]] Pending {
public:
    /// Nothing under way; settling it gives a default value.
    Pending() = default;
    template <std::invocable Rest>
        requires std::convertible_to<std::invoke_result_t<Rest&>, T>
    explicit Pending(Rest rest) : rest(std::make_unique<Holding<Rest>>(std::move(rest))) {}

    /// An exchange that needed no answer.
    template <class Value>
    static Pending done(Value value) {
        return Pending([value = std::move(value)]() mutable -> T { return std::move(value); });
    }

    Pending(Pending&& other) noexcept = default;
    /// Settles the exchange that this held before it takes the other's.
    Pending& operator=(Pending&& other) {
        if (this != &other) {
            if (rest) static_cast<void>(settle());
            rest = std::move(other.rest);
        }
        return *this;
    }
    ~Pending() {
        if (!rest) return;
        try {
            static_cast<void>(settle());
        } catch (...) {
            // Nobody is left to tell: the owner is gone, or the stack is unwinding for another failure.
        }
    }

    bool isUnderWay() const { return rest != nullptr; }

    /// Waits for the answer, does the rest and gives its outcome, or its exception. Afterwards nothing is under way.
    T settle() {
        if (!rest) return T();
        // Taken out first, so that a rest that throws, or one that replaces this, never runs twice.
        std::unique_ptr<Rest> taken = std::move(rest);
        return taken->finish();
    }

private:
    struct Rest {
        virtual ~Rest() = default;
        virtual T finish() = 0;
    };
    template <class Work>
    struct Holding final : Rest {
        explicit Holding(Work work) : work(std::move(work)) {}
        T finish() override { return work(); }
        Work work;
    };

    std::unique_ptr<Rest> rest;
};

} // namespace nimbrel
