#pragma once

#include <map>

#include "Base/Describe.h"
#include "Base/UUID.h"

namespace nimbrel {

/// The proof that this device claimed a slot.
struct GatewaySlotTicket {
    std::string slot;
    std::string token;
    bool operator==(const GatewaySlotTicket&) const = default;
};
BOOST_DESCRIBE_STRUCT(GatewaySlotTicket, (), (slot, token))

/// By profile.
using GatewaySlotTickets = std::map<UUID, GatewaySlotTicket>;

/// Keeps the tickets between runs. It never fails: the slot of a lost ticket is simply claimed again.
class GatewaySlotTicketStoring {
public:
    virtual ~GatewaySlotTicketStoring() = default;

    virtual GatewaySlotTickets load() = 0;
    virtual void save(const GatewaySlotTickets& tickets) = 0;
};

} // namespace nimbrel
