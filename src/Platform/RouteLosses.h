#pragma once

#include <vector>

#include "Net/IPv4Network.h"
#include "Platform/FenceKeeping.h"

namespace nimbrel {

/// What the kernel told of another program's hand in the routes, in one burst of its notices.
struct RouteLosses {
    /// At most this many destinations of each kind are kept: a flush of the whole table tells of every route.
    static constexpr std::size_t destinationsKept = 64;

    /// Routes of the helper's protocol that another program deleted.
    std::vector<IPv4Network> deleted;
    /// Destinations where another program put a route of its own in the place of the one that was there.
    std::vector<IPv4Network> replaced;
    /// Notices were lost, so anything may have happened.
    bool overrun = false;
    /// A tunnel's link was taken down, which takes its routes along without a notice.
    bool linkDown = false;
    /// What the fence put back of what it had lost, at once, before the engine heard of it.
    FenceRepair fence;
    /// Another program changed the packet filter, which may have taken the NAT of the shared networks along.
    bool packetFilterChanged = false;

    bool empty() const {
        return deleted.empty() && replaced.empty() && !overrun && !linkDown && fence.empty() && !packetFilterChanged;
    }

    void noteDeleted(IPv4Network destination) { keep(deleted, destination); }
    void noteReplaced(IPv4Network destination) { keep(replaced, destination); }

    void merge(const RouteLosses& other) {
        for (IPv4Network destination : other.deleted) noteDeleted(destination);
        for (IPv4Network destination : other.replaced) noteReplaced(destination);
        overrun |= other.overrun;
        linkDown |= other.linkDown;
        fence.merge(other.fence);
        packetFilterChanged |= other.packetFilterChanged;
    }

    bool operator==(const RouteLosses&) const = default;

private:
    static void keep(std::vector<IPv4Network>& destinations, IPv4Network destination) {
        if (destinations.size() < destinationsKept &&
            std::ranges::find(destinations, destination) == destinations.end())
            destinations.push_back(destination);
    }
};

} // namespace nimbrel
