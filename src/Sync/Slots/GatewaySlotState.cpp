/*
 * Tells whether another live device holds the slot, and turns that into the engine's pause.
 */
#include "Sync/Slots/GatewaySlotState.h"

namespace nimbrel {

std::optional<GatewaySlotState::Holder> GatewaySlotState::otherHolder() const {
    return holder && holder->alive && !heldByMe() ? holder : std::nullopt;
}

std::optional<GatewayPause> GatewaySlotState::enginePause(Date now) const {
    auto other = otherHolder();
    if (!other) return std::nullopt;
    std::optional<Date> until;
    // With no seconds remaining, or none given, the pause gets no end time.
    if (pause && pause->remaining > 0) until = now + static_cast<Seconds>(*pause->remaining);
    return GatewayPause(other->name, until, pause && pause->manual);
}

} // namespace nimbrel
