#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "Base/Date.h"
#include "Base/LockedBox.h"

namespace nimbrel {

/// The connections that one socket serves at a time. Root always finds room, peers that are turned away are counted
/// apart from those that are served, and no other user holds more than a share. Idle connections give way: one who
/// finds no room takes that of the connection that has been idle longest, of the same user when that user is at the
/// limit, else of the user who holds the most. A user other than root who holds fewer than that user takes a place
/// of that user's even when none is idle, the oldest, as with the queries of the relay: however many users flood the
/// socket, each of them is served.
class ConnectionSlots {
public:
    struct Limits {
        int served;
        /// Of `served`, the places that only root may take.
        int keptForRoot;
        int perUser;
        /// Peers that are being told why they are not served, besides `served`.
        int turnedAway;
        /// Of `turnedAway`, for one user other than root: one who connects in a loop takes no more.
        int turnedAwayPerUser;
        /// A connection is idle for so long before it gives way, for a client writes its request just after it has
        /// connected.
        Seconds idleBeforeCut;
    };

    /// What a served connection tells the slots, and how they end it for another. From any thread.
    struct Occupant {
        /// Nothing while the connection waits for an answer.
        std::function<std::optional<Seconds>()> idleFor;
        std::function<void()> cut;
    };

    /// Gives its place back when dropped, unless it has been given to another.
    class Slot {
    public:
        Slot(Slot&& other) noexcept
            : owner(std::exchange(other.owner, nullptr)),
              number(std::exchange(other.number, std::nullopt)),
              user(other.user) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        /// Until then the connection is not idle. Both functions must stay safe to call as long as the slot lives.
        void occupy(Occupant occupant);

    private:
        friend class ConnectionSlots;
        Slot(ConnectionSlots& slots, std::optional<std::uint64_t> entry, uid_t peer)
            : owner(&slots), number(entry), user(peer) {}

        ConnectionSlots* owner;
        /// Nothing for a peer that is turned away.
        std::optional<std::uint64_t> number;
        uid_t user;
    };

    explicit ConnectionSlots(Limits limits) : limits(limits) {}

    /// Nothing when this user may not have another, and no connection gives way.
    std::optional<Slot> serve(uid_t user);
    std::optional<Slot> turnAway(uid_t user);

private:
    struct Entry {
        uid_t user;
        std::optional<Occupant> occupant;
    };
    struct Held {
        int served = 0;
        int turnedAway = 0;
        std::map<uid_t, int> turnedAwayByUser;
        std::map<uid_t, int> byUser;
        std::map<std::uint64_t, Entry> entries;
        std::uint64_t lastNumber = 0;

        int of(uid_t user) const;
        void remove(std::map<std::uint64_t, Entry>::iterator entry);
    };

    /// Whether a connection that is not idle gives way too.
    enum class Busy { keepTheirPlace, giveWayToo };
    /// The occupant of the connection of `user` that has been idle longest, or else of its oldest when `busy` says
    /// so, which has lost its place.
    std::optional<Occupant> giveWay(Held& now, uid_t user, Busy busy) const;
    /// Other than root, holding more than the one who asks.
    static std::optional<uid_t> holdingTheMost(const Held& now, uid_t asking);
    void release(const std::optional<std::uint64_t>& number, uid_t user);

    const Limits limits;
    LockedBox<Held> held;
};

} // namespace nimbrel
