#pragma once

#include "Sync/Slots/GatewaySlotTicket.h"
#include "Sync/Slots/GatewaySlotsTransport.h"
#include "support/Gate.h"

namespace nimbrel::test {

/// The slot service as the device "me" sees it. Tokens are "t1", "t2" and so on.
class FakeSlotService final : public GatewaySlotsTransport {
public:
    Task<std::vector<GatewaySlotState>> slots() override;
    Task<GatewaySlotClaim> claim(std::string slot, std::string name, std::optional<GatewayPauseChoice> pause) override;
    Task<GatewaySlotState> hold(std::string token, GatewaySlotOp op) override;

    /// Another live device of this name takes the profile's slot.
    void occupy(UUID profile, const std::string& name, std::optional<GatewaySlotState::Pause> pause = {});
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    /// "list", "claim", "claim tenMinutes", "beat t1", "release t1" and so on, as they arrive.
    std::vector<std::string> calls;
    /// By slot.
    std::map<std::string, GatewaySlotState> states;
    /// The slot of each token that the service knows.
    std::map<std::string, std::string> tokens;
    /// What every request throws.
    std::optional<GatewaySlotError> failure;
    /// Holds requests before they take effect.
    Gate gate;

private:
    Task<> arrive(std::string call);
    GatewaySlotState& giveToMe(const std::string& slot);

    int issued = 0;
};

class MemoryTicketStore final : public GatewaySlotTicketStoring {
public:
    GatewaySlotTickets load() override { return tickets; }
    void save(const GatewaySlotTickets& next) override { tickets = next; }

    GatewaySlotTickets tickets;
};

} // namespace nimbrel::test
