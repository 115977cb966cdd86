#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "Forwarder/SenderIdentity.h"

namespace nimbrel {

/// A limit on how much goes on at once, shared between senders: the last eighth of the places is kept from a sender
/// who holds all the others. A sender whose queries are never answered would otherwise hold every place, and everyone
/// else would be refused; one sender alone can still use seven eighths.
class Places {
public:
    /// Held for as long as the work lasts.
    class Place {
    public:
        Place() = default;
        Place(Places* places, Sender sender) : owner(places), holder(sender) {}
        Place(Place&& other) noexcept : owner(std::exchange(other.owner, nullptr)), holder(other.holder) {}
        Place& operator=(Place&&) = delete;
        ~Place() {
            if (owner) owner->giveBack(holder);
        }
        explicit operator bool() const { return owner != nullptr; }

    private:
        Places* owner = nullptr;
        Sender holder = 0;
    };

    explicit Places(int count) : total(count) {}

    /// Empty when the sender may have none now.
    Place take(Sender sender) {
        std::lock_guard guard(lock);
        int& held = heldBy[sender];
        if (taken >= total || held >= total - total / 8) {
            if (held == 0) heldBy.erase(sender);
            return {};
        }
        ++taken;
        ++held;
        return Place(this, sender);
    }

private:
    void giveBack(Sender sender) {
        std::lock_guard guard(lock);
        --taken;
        if (auto held = heldBy.find(sender); held != heldBy.end() && --held->second == 0) heldBy.erase(held);
    }

    const int total;
    std::mutex lock;
    int taken = 0;
    std::map<Sender, int> heldBy;
};

} // namespace nimbrel
