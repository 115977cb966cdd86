/*
 * Turns the routes a kernel listed into a snapshot that answers which routes hold a destination
 * and which one would carry an address. The table's constructor builds an index of the unscoped
 * routes, sorted by destination and then by place in the listing. Queries search that index and go
 * back to the full list for what it does not hold. Its entries refer to routes by position, so the
 * list must keep its order once the index stands. A route and an index entry each compare
 * themselves with a `RouteSpec`, and the two comparisons must agree.
 */
#include "Platform/RoutingTable.h"

#include <algorithm>
#include <tuple>

#include "Base/Collections.h"
#include "Base/Match.h"

namespace nimbrel {

KernelRoute::KernelRoute(IPv4Network network, Kind routeKind, std::string interfaceName,
                         std::optional<IPv4Address> gateway, bool scoped, std::optional<std::string> printedDestination,
                         std::optional<std::string> printedGateway)
    : destination(network), kind(routeKind), nextHop(gateway), isScoped(scoped), interface(std::move(interfaceName)) {
    Printed written;
    if (printedDestination && *printedDestination != destination.description()) {
        written.destination = std::move(printedDestination);
    }
    // `printed` is still null here, so `gatewayLabel` gives the derived text: the next hop or,
    // without one, the interface. A listing that wrote exactly that stores nothing.
    if (printedGateway && *printedGateway != gatewayLabel()) written.gateway = std::move(printedGateway);
    if (written.destination || written.gateway) printed = std::make_shared<const Printed>(std::move(written));
}

std::string KernelRoute::label() const {
    if (printed && printed->destination) return *printed->destination;
    return destination.description();
}

std::string KernelRoute::gatewayLabel() const {
    if (printed && printed->gateway) return *printed->gateway;
    return nextHop ? nextHop->description() : interface;
}

bool KernelRoute::operator==(const KernelRoute& other) const {
    auto fields = [](const KernelRoute& route) {
        return std::tie(route.destination, route.kind, route.metric, route.nextHop, route.isScoped, route.interface);
    };
    if (fields(*this) != fields(other)) return false;
    // Routes alike in every field still differ when their listings wrote them differently. Without
    // kept text on either side the labels must agree, so none are built.
    return (!printed && !other.printed) || (label() == other.label() && gatewayLabel() == other.gatewayLabel());
}

RouteSpec::Target KernelRoute::routeTarget() const {
    // A standby route is a reject route too, so it has to be tested first.
    if (isStandby()) return RouteSpec::Standby{};
    if (isReject()) return RouteSpec::Reject{};
    if (kind == Kind::gateway && nextHop) return RouteSpec::Gateway{*nextHop};
    return RouteSpec::Interface{interface};
}

bool KernelRoute::matches(const RouteSpec& spec) const {
    if (isScoped || destination != spec.destination || isReject() != spec.isReject()) return false;
    // `isReject` holds for both reject kinds, so the last two cases tell them apart by the metric.
    return match(
        spec.target, [&](const RouteSpec::Interface& target) { return interface == target.name; },
        [&](const RouteSpec::Gateway& target) { return nextHop == target.address; },
        [&](RouteSpec::Reject) { return !isStandby(); }, [&](RouteSpec::Standby) { return isStandby(); });
}

RoutingTable::RoutingTable(std::vector<KernelRoute> listed) : routes(std::move(listed)) {
    sortedPlaces.reserve(routes.size());
    for (std::size_t position = 0; position < routes.size(); ++position) {
        const KernelRoute& route = routes[position];
        if (!route.isScoped) {
            // The flags are copied now, so a route's metric must be set before the table is built:
            // a later change would not reach `isStandby` here.
            sortedPlaces.push_back({route.destination, static_cast<std::uint32_t>(position), route.isReject(),
                                    route.isStandby(), route.nextHop});
        }
    }
    // Routes to one destination keep the kernel's order. A listing mostly comes in order of destination already.
    auto key = [](const Place& place) { return std::pair(place.destination, place.position); };
    // The position makes each key unique, so an unstable sort still keeps the listing's order. The
    // linear check spares a sorted listing the sort.
    if (!std::ranges::is_sorted(sortedPlaces, {}, key)) std::ranges::sort(sortedPlaces, {}, key);
}

bool RoutingTable::Place::matches(const RouteSpec& spec, const std::vector<KernelRoute>& listed) const {
    if (destination != spec.destination || isReject != spec.isReject()) return false;
    return match(
        spec.target, [&](const RouteSpec::Interface& target) { return listed[position].interface == target.name; },
        [&](const RouteSpec::Gateway& target) { return nextHop == target.address; },
        [&](RouteSpec::Reject) { return !isStandby; }, [&](RouteSpec::Standby) { return isStandby; });
}

std::span<const RoutingTable::Place> RoutingTable::placesOf(IPv4Network destination) const {
    // Searching by destination alone works because it leads the sort key. The span points into
    // `sortedPlaces` and lives no longer than the table.
    const auto found = std::ranges::equal_range(sortedPlaces, destination, {}, &Place::destination);
    return {found.begin(), found.end()};
}

std::vector<KernelRoute> RoutingTable::entries(IPv4Network destination) const {
    return mapped(placesOf(destination), [&](const Place& place) { return routes[place.position]; });
}

bool RoutingTable::contains(const RouteSpec& spec) const {
    return std::ranges::any_of(placesOf(spec.destination),
                               [&](const Place& place) { return place.matches(spec, routes); });
}

std::vector<bool> RoutingTable::containsEach(std::span<const RouteSpec* const> byDestination) const {
    std::vector<bool> held;
    held.reserve(byDestination.size());
    auto place = sortedPlaces.begin();
    // `place` only moves forward, so a spec out of order would find its destination already passed
    // and count as not held.
    for (const RouteSpec* spec : byDestination) {
        while (place != sortedPlaces.end() && place->destination < spec->destination) ++place;
        bool found = false;
        for (auto same = place; same != sortedPlaces.end() && same->destination == spec->destination; ++same) {
            if (same->matches(*spec, routes)) {
                found = true;
                break;
            }
        }
        held.push_back(found);
    }
    return held;
}

std::optional<KernelRoute> RoutingTable::bestMatch(IPv4Address address) const {
    for (int length = 32; length >= 0; --length) {
        const auto places = placesOf(IPv4Network::containing(address, length));
        if (!places.empty()) return routes[places.front().position];
    }
    return std::nullopt;
}

std::optional<RouteLookup> RoutingTable::lookup(IPv4Address address) const {
    const auto best = bestMatch(address);
    if (!best) return std::nullopt;
    RouteLookup found{.interface = best->interface, .isReject = best->isReject(), .label = best->label()};
    // For a link or reject route the gateway stays absent, and the interface alone tells the way.
    if (best->kind == KernelRoute::Kind::gateway && best->nextHop) found.gateway = best->nextHop->description();
    return found;
}

} // namespace nimbrel
