#include "Helper/ConnectionSlots.h"

namespace nimbrel {

ConnectionSlots::Slot::~Slot() {
    if (owner) owner->release(number, user);
}

void ConnectionSlots::Slot::occupy(Occupant occupant) {
    owner->held.withLock([&](Held& now) {
        auto entry = now.entries.find(number.value_or(0));
        if (entry != now.entries.end()) entry->second.occupant = std::move(occupant);
    });
}

int ConnectionSlots::Held::of(uid_t user) const {
    auto mine = byUser.find(user);
    return mine == byUser.end() ? 0 : mine->second;
}

void ConnectionSlots::Held::remove(std::map<std::uint64_t, Entry>::iterator entry) {
    --served;
    if (--byUser[entry->second.user] == 0) byUser.erase(entry->second.user);
    entries.erase(entry);
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::serve(uid_t user) {
    std::optional<Occupant> leaving;
    std::optional<std::uint64_t> number = held.withLock([&](Held& now) -> std::optional<std::uint64_t> {
        int room = user == 0 ? limits.served : limits.served - limits.keptForRoot;
        if (user != 0 && now.of(user) >= limits.perUser) {
            leaving = giveWay(now, user, Busy::keepTheirPlace);
        } else if (now.served >= room) {
            auto most = holdingTheMost(now, user);
            // Another user's flood would otherwise keep this user out for as long as it lasts.
            if (most) leaving = giveWay(now, *most, user != 0 ? Busy::giveWayToo : Busy::keepTheirPlace);
        } else {
            leaving.emplace();
        }
        if (!leaving) return std::nullopt;
        ++now.served;
        ++now.byUser[user];
        now.entries.emplace(++now.lastNumber, Entry{user, std::nullopt});
        return now.lastNumber;
    });
    // Outside the lock, for it takes the connection's own.
    if (leaving && leaving->cut) leaving->cut();
    return number ? std::optional(Slot(*this, number, user)) : std::nullopt;
}

std::optional<ConnectionSlots::Occupant> ConnectionSlots::giveWay(Held& now, uid_t user, Busy busy) const {
    auto longest = now.entries.end();
    auto oldest = now.entries.end();
    Seconds longestIdle = limits.idleBeforeCut;
    for (auto entry = now.entries.begin(); entry != now.entries.end(); ++entry) {
        if (entry->second.user != user || !entry->second.occupant) continue;
        if (oldest == now.entries.end()) oldest = entry;
        std::optional<Seconds> idle = entry->second.occupant->idleFor();
        if (idle && *idle >= longestIdle) longest = entry, longestIdle = *idle;
    }
    if (longest == now.entries.end() && busy == Busy::giveWayToo) longest = oldest;
    if (longest == now.entries.end()) return std::nullopt;
    Occupant leaving = std::move(*longest->second.occupant);
    now.remove(longest);
    return leaving;
}

std::optional<uid_t> ConnectionSlots::holdingTheMost(const Held& now, uid_t asking) {
    std::optional<uid_t> most;
    // Root takes the place of anyone; another user only that of one who would still hold at least as many.
    int atLeast = asking == 0 ? 1 : now.of(asking) + 2;
    for (const auto& [user, count] : now.byUser) {
        if (user != 0 && count >= atLeast && (!most || count > now.of(*most))) most = user;
    }
    return most;
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::turnAway(uid_t user) {
    bool taken = held.withLock([&](Held& now) {
        if (now.turnedAway >= limits.turnedAway) return false;
        if (user != 0 && now.turnedAwayByUser[user] >= limits.turnedAwayPerUser) return false;
        ++now.turnedAway, ++now.turnedAwayByUser[user];
        return true;
    });
    return taken ? std::optional(Slot(*this, std::nullopt, user)) : std::nullopt;
}

void ConnectionSlots::release(const std::optional<std::uint64_t>& number, uid_t user) {
    held.withLock([&](Held& now) {
        if (!number) {
            --now.turnedAway;
            if (--now.turnedAwayByUser[user] == 0) now.turnedAwayByUser.erase(user);
            return;
        }
        auto entry = now.entries.find(*number);
        // Otherwise it has given way already.
        if (entry != now.entries.end()) now.remove(entry);
    });
}

} // namespace nimbrel
