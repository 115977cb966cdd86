#pragma once

#include <string>

#include "Base/Date.h"
#include "Base/Describe.h"
#include "Base/UUID.h"

namespace nimbrel {

/// A single-device profile standing back while another device holds its gateway.
struct GatewayPause {
    /// The name of the other device.
    std::optional<std::string> holder;
    std::optional<Date> until;
    /// Lasts until the user turns the profile on again.
    bool manual = false;

    GatewayPause() = default;
    /// A manual pause gets no deadline.
    GatewayPause(std::optional<std::string> device, std::optional<Date> deadline, bool isManual)
        : holder(std::move(device)), until(isManual ? std::nullopt : deadline), manual(isManual) {}

    /// Lasts as long as the other device holds the gateway.
    bool whileHeld() const { return !until && !manual; }
    /// Equal but for a small difference of the deadlines, which two clocks worked out.
    bool sameTerms(const GatewayPause& other) const;

    std::string summary(Date now, const TimeZone& zone) const;
    std::string shortText(Date now, const TimeZone& zone) const;
    /// The time of day, and the day too unless it is that of `now`.
    static std::string momentText(Date moment, Date now, const TimeZone& zone, bool preposition);

    bool operator==(const GatewayPause&) const = default;
};
BOOST_DESCRIBE_STRUCT(GatewayPause, (), (holder, until, manual))

/// How long the device that loses the gateway stays paused.
BOOST_DEFINE_ENUM_CLASS(GatewayPauseChoice, whileConnected, tenMinutes, oneHour, fiveHours, manual)

/// The length of a timed pause.
std::optional<int> seconds(GatewayPauseChoice choice);
std::string title(GatewayPauseChoice choice, std::string_view device);

namespace GatewaySlotID {

/// What the slot service knows a profile's gateway by: the same on every device that shares the profile.
std::string make(UUID profileID);

} // namespace GatewaySlotID
} // namespace nimbrel
