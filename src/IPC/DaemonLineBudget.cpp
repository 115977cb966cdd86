#include "IPC/DaemonLineBudget.h"

#include "Base/ThreadPriority.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace nimbrel {

struct DaemonLineBudget::Room {
    explicit Room(Limits given) : limits(given) {}

    bool fits(uid_t user, std::size_t bytes) const {
        if (user == 0) return held + bytes <= limits.total;
        return heldByOthers + bytes <= limits.total - limits.keptForRoot && of(user) + bytes <= limits.perUser;
    }
    /// Root's part is its own, so only other users wait for each other.
    bool isTurnOf(uid_t user) const {
        if (user == 0) return true;
        return std::ranges::none_of(waitingForRoom, [&](const auto& each) {
            return each.first != 0 && each.first != user && of(each.first) < of(user);
        });
    }
    bool isNextToGrow(uid_t user) const {
        if (user == 0) return true;
        std::uint64_t mine = waitingToGrow.at(user).since;
        return std::ranges::none_of(waitingToGrow, [&](const auto& each) {
            return each.first != 0 && each.first != user && each.second.since < mine;
        });
    }
    std::size_t of(uid_t user) const {
        auto mine = byUser.find(user);
        return mine == byUser.end() ? 0 : mine->second;
    }
    void add(uid_t user, std::size_t bytes) {
        held += bytes;
        if (user != 0) heldByOthers += bytes;
        byUser[user] += bytes;
    }
    void remove(uid_t user, std::size_t bytes) {
        held -= bytes;
        if (user != 0) heldByOthers -= bytes;
        if ((byUser[user] -= bytes) == 0) byUser.erase(user);
    }

    const Limits limits;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t held = 0;
    std::size_t heldByOthers = 0;
    std::map<uid_t, std::size_t> byUser;
    /// The users who wait for room, and how many of their connections do.
    std::map<uid_t, int> waitingForRoom;
    struct Waiting {
        int lines = 0;
        /// Where the user stands in the line for the turn: the user who has waited longest, or who had the turn
        /// longest ago, goes first.
        std::uint64_t since = 0;
    };
    std::map<uid_t, Waiting> waitingToGrow;
    std::uint64_t lastPlace = 0;
    /// Whether a line of root's, and one of another user's, is growing.
    std::array<bool, 2> turnTaken{};
    /// Whose line of those other than root's holds the turn, and how to tell it that another user wants it.
    uid_t growing = 0;
    std::function<void()> tellWanted;
};

DaemonLineBudget::DaemonLineBudget(Limits limits) : room(std::make_shared<Room>(limits)) {}

DaemonLineBudget::Share DaemonLineBudget::takeTurn(uid_t user, Seconds patience, std::function<void()> wanted) {
    ThreadPriority::Ahead ahead;
    std::unique_lock held(room->lock);
    std::size_t ofRoot = user == 0 ? 0 : 1;
    bool& taken = room->turnTaken[ofRoot];
    Room::Waiting& waiting = room->waitingToGrow[user];
    if (waiting.lines++ == 0) waiting.since = ++room->lastPlace;
    if (user != 0 && taken && room->growing != user && room->tellWanted) room->tellWanted();
    bool granted = room->changed.wait_for(held, std::chrono::duration<double>(patience),
                                          [&] { return !taken && room->isNextToGrow(user); });
    if (--waiting.lines == 0) room->waitingToGrow.erase(user);
    room->changed.notify_all();
    if (!granted) return nullptr;
    taken = true;
    if (user != 0) room->growing = user, room->tellWanted = std::move(wanted);
    return Share(static_cast<const void*>(&taken), [kept = room, ofRoot, user](const void*) {
        ThreadPriority::Ahead ahead;
        std::scoped_lock giving(kept->lock);
        kept->turnTaken[ofRoot] = false;
        if (ofRoot) kept->tellWanted = nullptr;
        // Behind those who came while it grew.
        if (auto more = kept->waitingToGrow.find(user); more != kept->waitingToGrow.end()) {
            more->second.since = ++kept->lastPlace;
        }
        kept->changed.notify_all();
    });
}

bool DaemonLineBudget::isTurnWantedBesides(uid_t user) {
    // Root's turn is its own.
    if (user == 0) return false;
    ThreadPriority::Ahead ahead;
    std::scoped_lock held(room->lock);
    return std::ranges::any_of(room->waitingToGrow,
                               [&](const auto& each) { return each.first != 0 && each.first != user; });
}

DaemonLineBudget::Share DaemonLineBudget::take(uid_t user, std::size_t bytes, Seconds patience) {
    ThreadPriority::Ahead ahead;
    std::unique_lock held(room->lock);
    ++room->waitingForRoom[user];
    bool granted = room->changed.wait_for(held, std::chrono::duration<double>(patience),
                                          [&] { return room->fits(user, bytes) && room->isTurnOf(user); });
    if (--room->waitingForRoom[user] == 0) room->waitingForRoom.erase(user);
    // Whoever waited behind this user may go now.
    room->changed.notify_all();
    if (!granted) return nullptr;
    room->add(user, bytes);
    return Share(static_cast<const void*>(room.get()), [kept = room, user, bytes](const void*) {
        ThreadPriority::Ahead ahead;
        std::scoped_lock giving(kept->lock);
        kept->remove(user, bytes);
        kept->changed.notify_all();
    });
}

} // namespace nimbrel
