/*
 * Answers slot requests from maps in memory. Each request first goes through `arrive`, which logs
 * it, waits at the gate and then throws the failure if one is set, so a failed request is logged
 * but changes no slot or token. A claim binds a new token to its slot whoever holds that slot, and
 * `hold` finds the slot again by the token.
 */
#include "support/Sync/FakeSlots.h"

#include "Base/Collections.h"

namespace nimbrel::test {

Task<> FakeSlotService::arrive(std::string call) {
    calls.push_back(std::move(call));
    co_await gate.pass();
    if (failure) throw *failure;
}

GatewaySlotState& FakeSlotService::giveToMe(const std::string& slot) {
    return states[slot] = {slot, "me", GatewaySlotState::Holder{.device = "me", .alive = true}};
}

void FakeSlotService::occupy(UUID profile, const std::string& name, std::optional<GatewaySlotState::Pause> pause) {
    std::string slot = GatewaySlotID::make(profile);
    states[slot] = {slot, "me", GatewaySlotState::Holder{.device = "other", .name = name, .alive = true}, pause};
}

Task<std::vector<GatewaySlotState>> FakeSlotService::slots() {
    co_await arrive("list");
    co_return mapped(states, [](const auto& entry) { return entry.second; });
}

Task<GatewaySlotClaim> FakeSlotService::claim(std::string slot, std::string, std::optional<GatewayPauseChoice> pause) {
    co_await arrive(pause ? "claim " + std::string(rawValue(*pause)) : "claim");
    std::string token = "t" + std::to_string(++issued);
    tokens[token] = slot;
    co_return GatewaySlotClaim{giveToMe(slot), token};
}

Task<GatewaySlotState> FakeSlotService::hold(std::string token, GatewaySlotOp op) {
    co_await arrive(std::string(rawValue(op)) + " " + token);
    const auto* slot = valueAt(tokens, token);
    if (!slot) throw GatewaySlotError::unknownToken();
    // Only a reclaim takes the slot from another holder. A release after another device took it
    // leaves that holder in place.
    GatewaySlotState& state = op == GatewaySlotOp::reclaim ? giveToMe(*slot) : states[*slot];
    if (op == GatewaySlotOp::release && state.heldByMe()) state.holder.reset();
    co_return state;
}

} // namespace nimbrel::test
