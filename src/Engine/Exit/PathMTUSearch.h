#pragma once

#include <memory>

#include "Platform/NetworkProbing.h"

namespace nimbrel {

/// Finds the tunnel MTU that a path can carry, with pings that may not be fragmented. It touches no engine state, so a
/// copy may go to any thread.
struct PathMTUSearch {
    /// The outer IPv4 and UDP headers, and WireGuard's own header and tag.
    static constexpr int overhead = 60;
    /// What every IPv4 host must accept. Nothing smaller is tried.
    static constexpr int smallestMTU = 576;

    struct Probe {
        IPv4Address target;
        std::string interface;
        /// The largest packet that is tried.
        int ceiling = 0;
    };

    struct Result {
        /// The largest packet that reached the server.
        std::optional<int> limit;
        std::optional<int> tunnelMTU;
        /// Who answered inside the tunnel.
        std::optional<IPv4Address> insideTarget;
    };

    std::shared_ptr<NetworkProbing> network;
    /// To the server, outside the tunnel.
    std::optional<Probe> outside;
    /// Tried in this order when the server does not answer.
    std::vector<Probe> inside;

    /// Blocks, for up to about half a minute on a path that drops large packets in silence.
    Result run() const;

private:
    std::optional<int> largestFitting(const Probe& probe, int floor) const;
};

} // namespace nimbrel
