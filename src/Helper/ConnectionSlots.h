#pragma once

#include <sys/types.h>

#include <map>
#include <optional>

#include "Base/LockedBox.h"

namespace nimbrel {

/// The connections that one socket serves at a time. Root always finds room, peers that are turned away are counted
/// apart from those that are served, and no other user holds more than a share.
class ConnectionSlots {
public:
    struct Limits {
        int served;
        /// Of `served`, the places that only root may take.
        int keptForRoot;
        int perUser;
        /// Peers that are being told why they are not served, besides `served`.
        int turnedAway;
    };

    /// Gives its place back when dropped.
    class Slot {
    public:
        Slot(Slot&& other) noexcept : owner(std::exchange(other.owner, nullptr)), user(other.user) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

    private:
        friend class ConnectionSlots;
        Slot(ConnectionSlots& slots, std::optional<uid_t> holder) : owner(&slots), user(holder) {}

        ConnectionSlots* owner;
        /// Nothing for a peer that is turned away.
        std::optional<uid_t> user;
    };

    explicit ConnectionSlots(Limits limits) : limits(limits) {}

    /// Nothing when this user may not have another.
    std::optional<Slot> serve(uid_t user);
    std::optional<Slot> turnAway();

private:
    struct Held {
        int served = 0;
        int turnedAway = 0;
        std::map<uid_t, int> byUser;
    };

    void release(const std::optional<uid_t>& user);

    const Limits limits;
    LockedBox<Held> held;
};

} // namespace nimbrel
