/*
 * Turns the tunnels' and the exit's inputs into one list of routes, in which the order of the
 * steps in run() is the priority. Each step sends its destinations through claim(), which drops
 * the excluded ones, gives a destination to its first claimant and notes a later one that wants
 * another target. `claimed` leads from a destination to its index in `plan.routes`, so routes may
 * only be appended, not moved or erased. standBeneath() comes last: it reads the finished list and
 * appends second routes to destinations already held, bypassing `claimed`.
 */
#include "Engine/Routing/RoutePlanner.h"

#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include "Base/Collections.h"
#include "Localization/L10n.h"

namespace nimbrel::RoutePlanner {
namespace {

using Internals = std::vector<InternalRouteInput>;

constexpr std::array nonDirectRanges = {
    IPv4Network::containing({0, 0, 0, 0}, 8),
    IPv4Network::containing({192, 0, 0, 0}, 24),
    IPv4Network::containing({198, 18, 0, 0}, 15),
    IPv4Network::containing({240, 0, 0, 0}, 4),
};

bool isSpecial(IPv4Address address) {
    return address.isLoopback() || address.isMulticast() || address.isBroadcast() || address.isLinkLocal();
}

/// Where a group of destinations is to go, and what the notes call it.
struct Claim {
    RouteSpec::Target target;
    RoutePurpose purpose;
    std::string label;
};

// Works for one plan only. `arena` must stay declared before `claimed`: members are destroyed in
// reverse order, and the map's nodes lie in the arena.
class Planner {
public:
    Planner(const std::optional<PhysicalNetwork>& network, const PlatformTexts& wording)
        : physical(network), texts(wording) {}

    // Callable on a temporary only, as it moves the plan out. Servers are claimed before tunnels,
    // so a server that a tunnel also lists as a single host keeps its way through the router
    // instead of being led into the tunnel.
    RoutePlan run(const Internals& internals, const std::optional<ExitRouteInput>& exit) && {
        if (exit) reserve(exit->directNetworks.size() + exit->directResolved.size());
        claimGatewaysBehindExit(internals, exit ? exit->interface : std::nullopt);
        if (hasRouter()) claimServers(internals, exit);
        claimTunnels(internals);
        claimBlackholes(internals);
        if (exit && hasRouter()) claimDirect(internals, *exit);
        if (exit) claimHalves(*exit);
        standBeneath(internals, exit);
        return std::move(plan);
    }

private:
    // Must be true before router() is called, which dereferences both optionals unchecked. It also
    // covers isLocal(), which needs only `physical`.
    bool hasRouter() const { return physical && physical->router; }
    RouteSpec::Target router() const { return RouteSpec::Gateway{*physical->router}; }
    bool isLocal(IPv4Address address) const { return physical->subnet.contains(address); }

    void reserve(std::size_t count) {
        // Headroom, not a limit: both containers still grow past it. A rehash of the map would
        // leave its old buckets in the arena until the end, since a monotonic resource reuses
        // nothing.
        constexpr std::size_t roomForOtherRoutes = 64;
        plan.routes.reserve(count + roomForOtherRoutes);
        claimed.reserve(count + roomForOtherRoutes);
    }

    std::optional<std::string> excluded(IPv4Network destination) const {
        if (isSpecial(destination.address())) return tr("служебный адрес");
        if (destination.prefixLength() == 0) return tr("маршрут по умолчанию");
        if (!physical || !destination.isHost()) return std::nullopt;
        if (destination.address() == physical->address) return texts.ownComputerAddress();
        if (destination.address() == physical->router) return tr("роутер физической сети");
        return std::nullopt;
    }

    void claim(IPv4Network destination, const Claim& as) {
        if (auto reason = excluded(destination)) {
            plan.notes.push_back(tr("%@ (%@) пропущен: %@", destination, as.label, *reason));
            return;
        }
        // The size before the push is the index the new route will get: with three routes planned,
        // the destination maps to 3. If it is already there, try_emplace changes nothing and gives
        // the earlier index. A second claim with the same target passes without a note, and the
        // first purpose stays.
        auto [place, isFirst] = claimed.try_emplace(destination, plan.routes.size());
        if (isFirst) {
            plan.routes.push_back({{destination, as.target}, as.purpose});
        } else if (const PlannedRoute& earlier = plan.routes[place->second]; earlier.spec.target != as.target) {
            plan.notes.push_back(tr("%@ (%@) уже направлен как «%@»", destination, as.label, earlier.purpose.title()));
        }
    }

    void claim(IPv4Address address, const Claim& as) { claim(IPv4Network::host(address), as); }

    template <class Destination>
    void claim(const std::vector<Destination>& destinations, const Claim& as) {
        for (Destination destination : destinations) claim(destination, as);
    }

    void claimDNS(const InternalRouteInput& input, const Claim& as) {
        if (input.dnsServer && needsTunnelRoute(*input.dnsServer, physical)) claim(*input.dnsServer, as);
    }

    /// Such a gateway is refused rather than reached past the exit.
    void claimGatewaysBehindExit(const Internals& internals, const std::optional<std::string>& exitInterface) {
        for (const auto& input : internals) {
            if (!input.viaExit || !input.server) continue;
            // A server reached through the router has this purpose too; standBeneath() tells them
            // apart by the target.
            auto purpose = RoutePurpose::serverBypass(input.id);
            if (exitInterface) {
                claim(*input.server,
                      {RouteSpec::Interface{*exitInterface}, purpose, tr("шлюз «%@» через выход", input.name)});
            } else {
                claim(*input.server, {RouteSpec::Reject{}, purpose, tr("шлюз «%@» ждёт выход", input.name)});
            }
        }
    }

    void claimServers(const Internals& internals, const std::optional<ExitRouteInput>& exit) {
        for (const auto& input : internals) {
            if (input.viaExit || !input.server || isLocal(*input.server)) continue;
            claim(*input.server, {router(), RoutePurpose::serverBypass(input.id), tr("сервер «%@»", input.name)});
        }
        if (exit && exit->endpoint && !isLocal(*exit->endpoint)) {
            claim(*exit->endpoint, {router(), RoutePurpose::serverBypass(exit->id), tr("сервер выхода")});
        }
    }

    /// One profile's listed networks come before what another profile merely resolved.
    void claimTunnels(const Internals& internals) {
        auto eachTunnel = [&](auto step) {
            for (const auto& input : internals) {
                if (input.interface) step(input, RouteSpec::Interface{*input.interface});
            }
        };
        eachTunnel([&](const InternalRouteInput& input, const RouteSpec::Target& tunnel) {
            claim(input.networks, {tunnel, RoutePurpose::tunnel(input.id), "«" + input.name + "»"});
        });
        eachTunnel([&](const InternalRouteInput& input, const RouteSpec::Target& tunnel) {
            claimDNS(input, {tunnel, RoutePurpose::tunnelDNS(input.id), "DNS «" + input.name + "»"});
        });
        eachTunnel([&](const InternalRouteInput& input, const RouteSpec::Target& tunnel) {
            claim(input.resolved, {tunnel, RoutePurpose::tunnelResolved(input.id), tr("домен «%@»", input.name)});
        });
    }

    void claimBlackholes(const Internals& internals) {
        for (const auto& input : internals) {
            // Tunnels that are up have made their claims by now, so a refusal cannot take a
            // destination from another profile's working tunnel.
            if (!input.blackhole || input.interface) continue;
            Claim refused{RouteSpec::Reject{}, RoutePurpose::blackhole(input.id), tr("чёрная дыра «%@»", input.name)};
            claim(input.networks, refused);
            claim(input.resolved, refused);
            claimDNS(input, refused);
        }
    }

    void claimDirect(const Internals& internals, const ExitRouteInput& exit) {
        Claim direct{router(), RoutePurpose::direct(), tr("прямо в интернет")};
        for (IPv4Network network : exit.directNetworks) {
            if (physical->subnet.network().contains(network)) {
                plan.notes.push_back(tr("%@ (прямо в интернет) и так в локальной сети", network));
            } else {
                claim(network, direct);
            }
        }

        // Networks of profiles that are down count too, so an address of theirs does not go direct
        // just because its tunnel is missing. Resolved addresses that fail the test are dropped
        // without a note.
        std::vector<IPv4Network> internalNetworks = exit.internalNetworks;
        for (const auto& input : internals) append(internalNetworks, input.networks);
        for (IPv4Address address : exit.directResolved) {
            if (!isLocal(address) && acceptsDirectAnswer(address, internalNetworks)) claim(address, direct);
        }

        for (IPv4Address server : exit.directDNS) {
            if (isLocal(server) || server.isLoopback()) continue;
            claim(server, {router(), RoutePurpose::directDNS(), tr("DNS физической сети")});
        }
    }

    void claimHalves(const ExitRouteInput& exit) {
        // Together the halves cover every address, and with a longer prefix than the default
        // route's they win over it while it stays in place. A single route of length 0 would be
        // turned away by excluded(). With neither an interface nor `blackhole`, nothing is
        // claimed.
        std::vector halves{IPv4Network::lowerHalf, IPv4Network::upperHalf};
        if (exit.interface) {
            claim(halves, {RouteSpec::Interface{*exit.interface}, RoutePurpose::exitWide(), tr("выход")});
        } else if (exit.blackhole) {
            claim(halves, {RouteSpec::Reject{}, RoutePurpose::exitBlackhole(), tr("чёрная дыра выхода")});
        }
    }

    /// What a tunnel carries is refused the moment its interface goes, before anybody has heard of it. Nothing
    /// competes for these: they are beneath whatever holds their destination.
    void standBeneath(const Internals& internals, const std::optional<ExitRouteInput>& exit) {
        std::unordered_set<UUID> standing;
        for (const auto& input : internals) {
            if (input.standby) standing.insert(input.id);
        }
        bool exitStands = exit && exit->standby;
        if (standing.empty() && !exitStands) return;

        using enum RoutePurpose::Kind;
        // Collected apart, because appending to `plan.routes` inside the loop could invalidate the
        // iteration and the `route` reference.
        std::vector<PlannedRoute> beneath;
        for (const PlannedRoute& route : plan.routes) {
            auto owner = route.purpose.owner();
            bool stands = false;
            switch (route.purpose.kind()) {
                // The claims above give these four kinds their profile's id, which `*owner` relies
                // on.
                case tunnel:
                case tunnelDNS:
                case tunnelResolved:
                case blackhole: stands = standing.contains(*owner); break;
                // A gateway behind the exit, and the exit's own server: when the link takes the route through the
                // router with it, the halves would carry the exit's packets into itself, and the server would come
                // to answer the tunnel's address through the tunnel. Another gateway has no tunnel to lose.
                case serverBypass:
                    stands = exitStands &&
                             (!std::holds_alternative<RouteSpec::Gateway>(route.spec.target) || owner == exit->id);
                    break;
                case exitWide:
                case exitBlackhole: stands = exitStands; break;
                case direct:
                case directDNS:
                // None is in the list yet, as they are appended after the loop.
                case standby: break;
            }
            if (stands)
                beneath.push_back({{route.spec.destination, RouteSpec::Standby{}}, RoutePurpose::standby(owner)});
        }
        if (exitStands && waitsForWayToServer(*exit)) {
            beneath.push_back(
                {{IPv4Network::host(*exit->endpoint), RouteSpec::Standby{}}, RoutePurpose::standby(exit->id)});
        }
        append(plan.routes, std::move(beneath));
    }

    /// With no router to reach the exit's server by, the halves would carry wireguard-go's own packets into its
    /// tunnel, and the server would learn the tunnel's address as ours: they are refused until the way is back.
    bool waitsForWayToServer(const ExitRouteInput& exit) const {
        if (!exit.endpoint || (physical && isLocal(*exit.endpoint))) return false;
        // An excluded address never enters `claimed` and would look like one still waiting for its
        // route; a loopback endpoint is such a case. Hence the second test.
        return !claimed.contains(IPv4Network::host(*exit.endpoint)) && !excluded(IPv4Network::host(*exit.endpoint));
    }

    // Held by reference, like `texts`, so the caller's objects must outlive the planner. In plan()
    // it is a temporary that ends with the statement.
    const std::optional<PhysicalNetwork>& physical;
    const PlatformTexts& texts;
    RoutePlan plan;
    /// Its nodes come from one growing block and go with it at once: a large plan then pays for neither a heap
    /// allocation a destination nor freeing each again.
    std::pmr::monotonic_buffer_resource arena;
    /// The place of each destination in the plan.
    std::pmr::unordered_map<IPv4Network, std::size_t> claimed{&arena};
};

} // namespace

RoutePlan plan(const std::optional<PhysicalNetwork>& physical, const Internals& internals,
               const std::optional<ExitRouteInput>& exit, const PlatformTexts& texts) {
    return Planner(physical, texts).run(internals, exit);
}

bool needsTunnelRoute(IPv4Address dns, const std::optional<PhysicalNetwork>& physical) {
    return !dns.isPublic() && !dns.isLoopback() && !(physical && physical->subnet.contains(dns));
}

bool acceptsDirectAnswer(IPv4Address address, const std::vector<IPv4Network>& internalNetworks) {
    auto holdsAddress = [&](IPv4Network network) { return network.contains(address); };
    return !isSpecial(address) && !address.isPrivate() && std::ranges::none_of(nonDirectRanges, holdsAddress) &&
           std::ranges::none_of(internalNetworks, holdsAddress);
}

} // namespace nimbrel::RoutePlanner
