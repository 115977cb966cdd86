#include "Helper/ConnectionSlots.h"

namespace nimbrel {

ConnectionSlots::Slot::~Slot() {
    if (owner) owner->release(user);
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::serve(uid_t user) {
    bool taken = held.withLock([&](Held& now) {
        int room = user == 0 ? limits.served : limits.served - limits.keptForRoot;
        auto mine = now.byUser.find(user);
        int own = mine == now.byUser.end() ? 0 : mine->second;
        if (now.served >= room || (user != 0 && own >= limits.perUser)) return false;
        ++now.served;
        ++now.byUser[user];
        return true;
    });
    return taken ? std::optional(Slot(*this, user)) : std::nullopt;
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::turnAway() {
    bool taken = held.withLock([&](Held& now) { return now.turnedAway < limits.turnedAway && ++now.turnedAway; });
    return taken ? std::optional(Slot(*this, std::nullopt)) : std::nullopt;
}

void ConnectionSlots::release(const std::optional<uid_t>& user) {
    held.withLock([&](Held& now) {
        if (!user) return void(--now.turnedAway);
        --now.served;
        if (--now.byUser[*user] == 0) now.byUser.erase(*user);
    });
}

} // namespace nimbrel
