// The coordinator's talk with the slot service. Anything may change during a wait, so tickets and watches are looked
// up afresh after each one, and a watch that a release has removed is not brought back.

#include "Base/Collections.h"
#include "Sync/Slots/GatewaySlotsCoordinator.h"

namespace nimbrel {
namespace {

bool isOfKind(const std::exception& error, GatewaySlotError::Kind kind) {
    const auto* refusal = dynamic_cast<const GatewaySlotError*>(&error);
    return refusal && refusal->kind == kind;
}

} // namespace

Task<std::optional<GatewaySlotState::Holder>> GatewaySlotsCoordinator::otherHolder(UUID id) {
    auto slot = co_await listedState(id);
    if (!slot) co_return std::nullopt;
    auto holder = slot->otherHolder();
    askedHolders.erase(id);
    if (holder) askedHolders[id] = holder->name;
    co_return holder;
}

Task<> GatewaySlotsCoordinator::claim(UUID id, std::optional<GatewayPauseChoice> pausing) {
    if (pausing) {
        if (auto asked = askedHolders.extract(id)) takeovers.begin(id, asked.mapped(), clock.now());
    }
    awaitingSwitchOn[id] = clock.now();
    co_await requestTicket(id, pausing);
    // The switch-on is only sent now, however long the service took.
    awaitingSwitchOn[id] = clock.now();
}

Task<> GatewaySlotsCoordinator::release(UUID id) {
    watches.erase(id);
    awaitingSwitchOn.erase(id);
    auto held = ticket(id);
    if (!held) co_return;
    setTicket(id, std::nullopt);
    (void)co_await hold(id, held->token, GatewaySlotOp::release);
}

Task<> GatewaySlotsCoordinator::beat(UUID id) {
    if (auto held = ticket(id)) (void)co_await hold(id, held->token, GatewaySlotOp::beat);
}

/// For a session that is connected without a ticket: switched on while the service was unreachable, say.
Task<> GatewaySlotsCoordinator::adopt(UUID id) {
    auto slot = co_await listedState(id);
    if (slot && !slot->otherHolder()) co_await requestTicket(id, std::nullopt);
    if (auto* watch = valueAt(watches, id); watch && !tickets.contains(id)) watch->adoptFailedAt = clock.now();
}

Task<> GatewaySlotsCoordinator::reclaim(UUID id) {
    if (auto held = ticket(id)) {
        auto slot = co_await hold(id, held->token, GatewaySlotOp::reclaim);
        if (auto* watch = valueAt(watches, id); watch && slot) watch->lastBeat = clock.now();
        if (slot || slot.error() != HoldFailure::ticketForgotten) co_return;
    }
    co_await requestTicket(id, std::nullopt);
}

Task<> GatewaySlotsCoordinator::resume(UUID id) {
    co_await reclaim(id);
    if (auto* watch = valueAt(watches, id)) watch->nextCheck.reset();
    co_await applyPause(id, std::nullopt);
}

/// The gateway closed the session soon after the login: either another device took it, or this one should hold it.
Task<> GatewaySlotsCoordinator::afterKick(UUID id, bool paused) {
    auto slot = co_await state(id);
    if (!slot) co_return;
    if (auto pause = slot->enginePause(clock.now())) {
        co_await applyPause(id, pause);
    } else if (!paused && !slot->heldByMe()) {
        co_await reclaim(id);
    }
}

Task<> GatewaySlotsCoordinator::pollPaused(UUID id, GatewayPause current) {
    auto slot = co_await state(id);
    if (!slot) co_return;
    auto pause = slot->enginePause(clock.now());
    if (!pause) {
        co_await resume(id);
    } else if (!pause->sameTerms(current)) {
        co_await applyPause(id, pause);
    }
}

Task<> GatewaySlotsCoordinator::applyPause(UUID id, std::optional<GatewayPause> pause) {
    if (client) co_await client->applyGatewayPause(id, std::move(pause));
}

Task<> GatewaySlotsCoordinator::requestTicket(UUID id, std::optional<GatewayPauseChoice> pausing) {
    std::string slot = GatewaySlotID::make(id);
    try {
        GatewaySlotClaim granted = co_await transport->claim(slot, deviceName(), pausing);
        setTicket(id, GatewaySlotTicket{slot, granted.token});
        watches[id].lastBeat = clock.now();
        watches[id].nextCheck.reset();
    } catch (const std::exception& error) {
        if (!client || isOfKind(error, GatewaySlotError::Kind::signedOut)) co_return;
        client->postWarning(tr(
            "Сайт Davazura не ответил, шлюз подключается без договорённости с другими устройствами: %@", error.what()));
    }
}

auto GatewaySlotsCoordinator::hold(UUID id, std::string token, GatewaySlotOp op)
    -> Task<tl::expected<GatewaySlotState, HoldFailure>> {
    try {
        co_return co_await transport->hold(token, op);
    } catch (const std::exception& error) {
        // A late refusal of an old token says nothing about the ticket of a newer claim.
        auto held = ticket(id);
        if (!isOfKind(error, GatewaySlotError::Kind::unknownToken) || !held || held->token != token) {
            co_return tl::unexpected(HoldFailure::other);
        }
    }
    setTicket(id, std::nullopt);
    co_return tl::unexpected(HoldFailure::ticketForgotten);
}

/// A slot that the service does not list is free. Nothing when the service does not answer.
Task<std::optional<GatewaySlotState>> GatewaySlotsCoordinator::listedState(UUID id) {
    std::string slot = GatewaySlotID::make(id);
    try {
        auto listed = co_await transport->slots();
        const auto* found = findIf(listed, [&](const GatewaySlotState& each) { return each.slot == slot; });
        co_return found ? *found : GatewaySlotState{slot};
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

Task<std::optional<GatewaySlotState>> GatewaySlotsCoordinator::state(UUID id) {
    if (auto held = ticket(id)) {
        auto slot = co_await hold(id, held->token, GatewaySlotOp::check);
        if (slot) co_return *slot;
        if (slot.error() != HoldFailure::ticketForgotten) co_return std::nullopt;
    }
    co_return co_await listedState(id);
}

} // namespace nimbrel
