#pragma once

#include <stdexcept>
#include <vector>

#include "Base/Describe.h"
#include "Base/Task.h"
#include "Localization/L10n.h"
#include "Sync/Slots/GatewaySlotState.h"

namespace nimbrel {

class GatewaySlotError : public std::runtime_error {
public:
    enum class Kind { signedOut, rejected, network, server, unknownToken, rateLimited };

    GatewaySlotError(Kind reason, const std::string& text) : std::runtime_error(text), kind(reason) {}

    /// The ticket is dead and must be forgotten.
    static GatewaySlotError unknownToken() { return GatewaySlotError(Kind::unknownToken); }
    static GatewaySlotError rateLimited() { return GatewaySlotError(Kind::rateLimited); }

    /// The two cases without a text of the service's are put in the language of the moment they are read. What it
    /// gives stays valid for as long as the program runs, whatever is read later and on whichever thread.
    const char* what() const noexcept override;

    Kind kind;

private:
    explicit GatewaySlotError(Kind reason) : std::runtime_error(""), kind(reason) {}
};

/// What the holder of a ticket can ask of the service. `check` reads the slot without changing it.
enum class GatewaySlotOp { beat, release, reclaim, dismiss, check };
BOOST_DESCRIBE_ENUM(GatewaySlotOp, beat, release, reclaim, dismiss, check)

namespace GatewaySlotTiming {
/// Between the keep-alives of a connected holder.
inline constexpr Seconds beat = 60;
/// Between the reads of a slot that another device holds.
inline constexpr Seconds poll = 60;
} // namespace GatewaySlotTiming

struct GatewaySlotClaim {
    GatewaySlotState state;
    /// Never empty.
    std::string token;
};

/// The slot service. Every operation throws GatewaySlotError.
class GatewaySlotsTransport {
public:
    virtual ~GatewaySlotsTransport() = default;

    /// All of the user's slots.
    virtual Task<std::vector<GatewaySlotState>> slots() = 0;
    /// `name` is this device's; `pause` is how long the present holder is asked to stay away.
    virtual Task<GatewaySlotClaim> claim(std::string slot, std::string name,
                                         std::optional<GatewayPauseChoice> pause) = 0;
    virtual Task<GatewaySlotState> hold(std::string token, GatewaySlotOp op) = 0;
};

} // namespace nimbrel
