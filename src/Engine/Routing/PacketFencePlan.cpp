/*
 * Sorts the destinations of a finished route plan by purpose into what the packet filter passes,
 * refuses per session and lets straight out beside the exit. fence() reads the plan without
 * changing it, and the helpers above it choose routes by kind and owner. Sessions and the exit add
 * their links, and those with `blackhole` on add their refusals.
 */
#include "Engine/Routing/PacketFencePlan.h"

#include <algorithm>

namespace nimbrel::PacketFencePlan {
namespace {

using Kind = RoutePurpose::Kind;

// Standby routes repeat a destination under a kind of their own, so a test for other kinds does
// not pick it up twice.
std::vector<IPv4Network> destinations(const RoutePlan& plan, const std::function<bool(const RoutePurpose&)>& wanted) {
    std::vector<IPv4Network> found;
    for (const PlannedRoute& route : plan.routes) {
        if (wanted(route.purpose)) found.push_back(route.spec.destination);
    }
    return found;
}

// The owner alone would not do: the route to a session's server has the same owner, and the server
// would land in the session's zone.
bool isSessionsOwn(const RoutePurpose& purpose, UUID id) {
    static constexpr std::array kinds{Kind::tunnel, Kind::tunnelDNS, Kind::tunnelResolved, Kind::blackhole};
    return purpose.owner() == id && std::ranges::find(kinds, purpose.kind()) != kinds.end();
}

/// What goes straight out while the exit is on: the servers, the direct list, the network itself and its DNS, which
/// the sessions' servers are looked up with.
PacketFence::Exit exitFence(const RoutePlan& plan, const std::optional<PhysicalNetwork>& physical) {
    static constexpr std::array kinds{Kind::serverBypass, Kind::direct, Kind::directDNS};
    PacketFence::Exit exit{destinations(
        plan, [](const RoutePurpose& purpose) { return std::ranges::find(kinds, purpose.kind()) != kinds.end(); })};
    if (physical) {
        exit.allowed.push_back(physical->subnet.network());
        for (IPv4Address server : physical->dnsServers) exit.allowed.push_back(IPv4Network::host(server));
    }
    return exit;
}

void addLink(std::vector<std::string>& links, const std::optional<std::string>& link) {
    if (link && std::ranges::find(links, *link) == links.end()) links.push_back(*link);
}

} // namespace

PacketFence fence(const RoutePlan& plan, const std::vector<InternalRouteInput>& internals,
                  const std::optional<ExitRouteInput>& exit, const std::optional<PhysicalNetwork>& physical) {
    PacketFence fence;
    fence.passing =
        destinations(plan, [](const RoutePurpose& purpose) { return purpose.kind() == Kind::serverBypass; });
    if (physical) fence.passing.push_back(physical->subnet.network());
    for (const InternalRouteInput& session : internals) {
        addLink(fence.ourLinks, session.interface);
        if (!session.blackhole) continue;
        auto own = destinations(plan, [&](const RoutePurpose& purpose) { return isSessionsOwn(purpose, session.id); });
        // A session whose destinations were all claimed by others or excluded gets no zone. While
        // its tunnel is down, the zone has no interface.
        if (!own.empty()) fence.zones.push_back({session.interface, std::move(own)});
    }
    if (exit) {
        addLink(fence.ourLinks, exit->interface);
        if (exit->blackhole) fence.exit = exitFence(plan, physical);
    }
    return fence;
}

} // namespace nimbrel::PacketFencePlan
