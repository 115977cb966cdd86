#pragma once

#include <mutex>
#include <utility>

#include "Base/ThreadPriority.h"

namespace nimbrel {

/// A value that crosses threads and is reachable only under its lock. A thread that runs behind the others holds the
/// lock at the usual priority: whoever waits for it would otherwise wait behind all that the thread runs behind.
template <class T>
class LockedBox {
public:
    LockedBox() = default;
    explicit LockedBox(T first) : stored(std::move(first)) {}

    template <class Body>
    auto withLock(Body&& body) {
        ThreadPriority::Ahead ahead;
        std::lock_guard guard(lock);
        return std::forward<Body>(body)(stored);
    }

    template <class Body>
    auto withLock(Body&& body) const {
        ThreadPriority::Ahead ahead;
        std::lock_guard guard(lock);
        return std::forward<Body>(body)(stored);
    }

    T value() const {
        return withLock([](const T& current) { return current; });
    }

    /// The old value is destroyed outside the lock.
    void set(T next) {
        withLock([&](T& current) { std::swap(current, next); });
    }

    /// Leaves an empty value behind.
    T take() {
        return withLock([](T& current) { return std::exchange(current, T{}); });
    }

private:
    mutable std::mutex lock;
    T stored{};
};

} // namespace nimbrel
