#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "Forwarder/SenderIdentity.h"

namespace nimbrel {

/// A limit on how much goes on at once, shared between senders. Until half of the places are taken, anyone takes one.
/// Beyond that a sender is counted, and one that holds three eighths of all already gets no more: a sender whose
/// queries are never answered would otherwise hold every place, and everyone else would be refused.
class Places {
public:
    /// Held for as long as the work lasts.
    class Place {
    public:
        Place() = default;
        Place(Places* places, std::optional<Sender> sender) : owner(places), counted(sender) {}
        Place(Place&& other) noexcept : owner(std::exchange(other.owner, nullptr)), counted(other.counted) {}
        Place& operator=(Place&&) = delete;
        ~Place() {
            if (owner) owner->giveBack(counted);
        }
        explicit operator bool() const { return owner != nullptr; }

    private:
        Places* owner = nullptr;
        std::optional<Sender> counted;
    };

    explicit Places(int count) : total(count) {}

    /// Empty when the sender may have none now. `identify` is called only when places grow short, for finding out
    /// who sent a query can cost a system call.
    template <class Identify>
    Place take(Identify&& identify) {
        {
            std::lock_guard guard(lock);
            if (taken >= total) return {};
            if (!isShort()) {
                ++taken;
                return Place(this, std::nullopt);
            }
        }
        Sender sender = identify();
        std::lock_guard guard(lock);
        int& held = heldBy[sender];
        if (taken >= total || (isShort() && held * 8 >= total * 3)) {
            if (held == 0) heldBy.erase(sender);
            return {};
        }
        ++taken;
        ++held;
        return Place(this, sender);
    }

private:
    bool isShort() const { return taken * 2 > total; }

    void giveBack(std::optional<Sender> sender) {
        std::lock_guard guard(lock);
        --taken;
        if (!sender) return;
        if (auto held = heldBy.find(*sender); held != heldBy.end() && --held->second == 0) heldBy.erase(held);
    }

    const int total;
    std::mutex lock;
    int taken = 0;
    /// Only the places taken while they were short.
    std::map<Sender, int> heldBy;
};

} // namespace nimbrel
