#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Net/IPv4Network.h"

namespace nimbrel {

/// The second layer of the kill switch: what the packet filter refuses on the way out, whatever the rules and routes
/// of the moment say. Each refusal follows the reject routes of the same session, so that a rule or route of another
/// program ahead of ours leads nowhere, and a flush of all of ours leaves this layer standing.
struct PacketFence {
    /// The destinations of one internal session, which may leave only through its tunnel, or not at all while it has
    /// none.
    struct Zone {
        std::optional<std::string> tunnel;
        std::vector<IPv4Network> destinations;

        bool operator==(const Zone&) const = default;
    };

    /// While the exit is fenced, what may still leave by a link that is none of ours: the sessions' servers, the
    /// direct list, the physical network and its DNS. Whatever leaves through one of `ourLinks` is the routes' to
    /// decide.
    struct Exit {
        std::vector<IPv4Network> allowed;

        bool operator==(const Exit&) const = default;
    };

    /// What every zone lets through: the sessions' servers, for a gateway may lie inside its own networks, and the
    /// physical network itself, whose own route is narrower than a session's networks that take it in.
    std::vector<IPv4Network> passing;
    std::vector<Zone> zones;
    std::optional<Exit> exit;
    /// The tunnels' links and the name hold's, which the exit's refusal passes over.
    std::vector<std::string> ourLinks;

    bool empty() const { return zones.empty() && !exit; }
    bool operator==(const PacketFence&) const = default;
};

} // namespace nimbrel
