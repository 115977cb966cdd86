#pragma once

#include <cstdint>

#include "Models/GatewayPause.h"

namespace nimbrel {

/// The web service's view of who uses a gateway that admits one device at a time.
struct GatewaySlotState {
    struct Holder {
        std::string device;
        std::string name;
        std::optional<Date> since;
        /// Seconds since the service last heard from the holder.
        std::optional<std::int64_t> seenAgo;
        bool alive = false;
        bool operator==(const Holder&) const = default;
    };

    /// The terms on which the holder took the slot from the device before it.
    struct Pause {
        std::optional<std::string> byDevice;
        std::string byName;
        /// Seconds.
        std::optional<std::int64_t> remaining;
        bool manual = false;
        bool operator==(const Pause&) const = default;
    };

    std::string slot;
    /// This device, as the service names it.
    std::string you;
    std::optional<Holder> holder;
    std::optional<Pause> pause;

    bool heldByMe() const { return holder && holder->device == you; }
    /// The holder, when it is another device and alive.
    std::optional<Holder> otherHolder() const;
    /// The pause that this device's engine is to keep while another device uses the gateway.
    std::optional<GatewayPause> enginePause(Date now) const;

    bool operator==(const GatewaySlotState&) const = default;
};

} // namespace nimbrel
