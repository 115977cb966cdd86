#pragma once

#include <atomic>
#include <memory>

namespace nimbrel {

/// A limit on how much goes on at once.
class Places {
    struct GiveBack {
        void operator()(Places* places) const { ++places->vacant; }
    };

public:
    /// Held for as long as the work lasts.
    using Place = std::unique_ptr<Places, GiveBack>;

    explicit Places(int count) : vacant(count) {}

    /// Empty when all are taken.
    Place take() {
        for (int left = vacant; left > 0;) {
            if (vacant.compare_exchange_weak(left, left - 1)) return Place(this);
        }
        return nullptr;
    }

private:
    std::atomic<int> vacant;
};

} // namespace nimbrel
