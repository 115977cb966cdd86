#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "Forwarder/SenderIdentity.h"

namespace nimbrel {

/// A limit on how much goes on at once, shared between senders: the last eighth of the places is kept from a sender
/// who holds all the others. A sender whose queries are never answered would otherwise hold every place, and everyone
/// else would be refused; one sender alone can still use seven eighths.
///
/// Finding out who sent something costs a system call, which an idle relay should not pay for every query. So the
/// first three quarters of the places are taken without asking; past them, a sender is told apart and may hold no
/// more than seven eighths together with all those that nobody was asked for, for any of them may be its own. Either
/// way nobody can take the last eighth from the others.
///
/// The machine's own resolver is held to no share: it asks for all its users, and keeping places from it would keep
/// them from everyone who uses it, while its users' queries that never end would take the rest. A sender asking the
/// relay itself still cannot take its last eighth from the resolver, nor do the resolver's places count against it.
class Places {
public:
    /// Held for as long as the work lasts.
    class Place {
    public:
        Place() = default;
        Place(Places* places, std::optional<Sender> sender) : owner(places), holder(sender) {}
        Place(Place&& other) noexcept : owner(std::exchange(other.owner, nullptr)), holder(other.holder) {}
        Place& operator=(Place&&) = delete;
        ~Place() { giveBack(); }
        /// Before the work has ended, when the rest of it can no longer be in anyone's way.
        void giveBack() {
            if (owner) std::exchange(owner, nullptr)->giveBack(holder);
        }
        explicit operator bool() const { return owner != nullptr; }

    private:
        Places* owner = nullptr;
        /// Absent where nobody asked.
        std::optional<Sender> holder;
    };

    explicit Places(int count) : total(count) {}

    /// Empty when the sender may have none now. `identify` gives the sender, and is called only when it matters.
    template <class Identify>
    Place take(Identify&& identify) {
        {
            std::lock_guard guard(lock);
            if (taken >= total) return {};
            if (taken < uncontended()) return placeFor(std::nullopt);
        }
        Sender sender = identify();
        std::lock_guard guard(lock);
        if (taken >= total) return {};
        if (taken < uncontended()) return placeFor(std::nullopt);
        auto held = heldBy.find(sender);
        if (sender != everyUser && (held == heldBy.end() ? 0 : held->second) + unattributed >= mostForOne()) return {};
        return placeFor(sender);
    }

    /// Taken and not yet given back.
    int inUse() {
        std::lock_guard guard(lock);
        return taken;
    }

private:
    int mostForOne() const { return total - total / 8; }
    int uncontended() const { return total - 2 * (total / 8); }

    Place placeFor(std::optional<Sender> sender) {
        ++taken;
        if (sender) {
            ++heldBy[*sender];
        } else {
            ++unattributed;
        }
        return Place(this, sender);
    }

    void giveBack(std::optional<Sender> sender) {
        std::lock_guard guard(lock);
        --taken;
        if (!sender) {
            --unattributed;
        } else if (auto held = heldBy.find(*sender); held != heldBy.end() && --held->second == 0) {
            heldBy.erase(held);
        }
    }

    const int total;
    std::mutex lock;
    int taken = 0;
    int unattributed = 0;
    std::map<Sender, int> heldBy;
};

} // namespace nimbrel
