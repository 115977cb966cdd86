#include "Engine/Routing/PassRoutes.h"

#include <algorithm>

#include "Base/Collections.h"

namespace nimbrel {

PassRoutes::PassRoutes(std::span<const PlannedRoute> wanted, const RoutingTable& table) : plan(wanted) {
    // A sorted array rather than a hash map: a large plan then costs one small block of memory, not a node a route.
    byDestination.reserve(plan.size());
    for (std::size_t position = 0; position < plan.size(); ++position) {
        byDestination.push_back({plan[position].spec.destination, static_cast<Number>(position)});
    }
    std::ranges::sort(byDestination, {}, [](const Place& each) { return std::pair(each.destination, each.position); });
    std::vector<bool> repeats = pointAtFirstPositions();
    std::erase_if(byDestination, [&](const Place& each) { return repeats[each.position]; });
    number(listedAt(table));
    for (Place& each : byDestination) each.number = byPosition[each.position];
}

/// Points each position at the first position that names its route, which is found among those of its destination,
/// and gives by position whether it repeats an earlier one.
std::vector<bool> PassRoutes::pointAtFirstPositions() {
    auto targetAt = [&](Number position) -> const RouteSpec::Target& { return plan[position].spec.target; };
    byPosition.resize(plan.size());
    std::vector<bool> repeats(plan.size());
    for (auto route = byDestination.begin(); route != byDestination.end(); ++route) {
        byPosition[route->position] = route->position;
        for (auto earlier = route;
             earlier != byDestination.begin() && std::prev(earlier)->destination == route->destination;) {
            --earlier;
            if (targetAt(earlier->position) == targetAt(route->position)) {
                byPosition[route->position] = byPosition[earlier->position];
                repeats[route->position] = true;
                break;
            }
        }
    }
    return repeats;
}

/// By position, whether the table holds the route: found in one pass over both in order of destination.
std::vector<bool> PassRoutes::listedAt(const RoutingTable& table) const {
    std::vector<bool> held =
        table.containsEach(mapped(byDestination, [&](const Place& each) { return &plan[each.position].spec; }));
    std::vector<bool> listed(plan.size());
    for (std::size_t index = 0; index < byDestination.size(); ++index) {
        listed[byDestination[index].position] = held[index];
    }
    return listed;
}

/// Gives the first positions their records in order, and then points each position at its route's record.
void PassRoutes::number(const std::vector<bool>& listed) {
    records.reserve(byDestination.size());
    for (std::size_t position = 0; position < plan.size(); ++position) {
        Number first = byPosition[position];
        if (first != position) {
            // The first position holds its record's number already.
            byPosition[position] = byPosition[first];
            continue;
        }
        byPosition[position] = static_cast<Number>(records.size());
        records.push_back({.firstPosition = first, .purposeAt = first, .listed = listed[position]});
    }
    plannedCount = records.size();
}

void PassRoutes::addOurs(std::span<Entry> entries) {
    own = entries;
    byOwn.resize(own.size());
    auto targetAt = [&](const Place& each) -> const RouteSpec::Target& { return plan[each.position].spec.target; };
    // Our records and the plan are both in order of destination: one walk over both compares them.
    auto next = byDestination.begin();
    for (std::size_t index = 0; index < own.size(); ++index) {
        auto& [spec, purpose] = entries[index];
        while (next != byDestination.end() && next->destination < spec.destination) ++next;
        auto last = std::find_if(next, byDestination.end(),
                                 [&](const Place& each) { return each.destination != spec.destination; });
        auto same = std::find_if(next, last, [&](const Place& each) { return targetAt(each) == spec.target; });
        if (same != last) {
            byOwn[index] = same->number;
            // Its purpose is taken here, where our records are read in order, rather than when its position comes.
            purpose = plan[same->position].purpose;
            ++matched;
        } else {
            // A standby competes only with routes at its own level, and a route above it only with its own.
            bool successor = std::any_of(next, last, [&](const Place& each) {
                return plan[each.position].spec.isStandby() == spec.isStandby();
            });
            byOwn[index] = static_cast<Number>(records.size());
            records.push_back({.successorPlanned = successor, .wasDirect = purpose == RoutePurpose::direct()});
        }
        PassRoute& route = records[byOwn[index]];
        route.ownAt = static_cast<Number>(index);
        route.ours = true;
    }
}

bool PassRoutes::isOurs(const RouteSpec& spec) const {
    if (auto found = std::ranges::lower_bound(own, spec, {}, &Entry::first);
        found != own.end() && found->first == spec) {
        return records[byOwn[static_cast<std::size_t>(found - own.begin())]].ours;
    }
    auto planned = ofDestination(spec.destination);
    auto same = std::ranges::find_if(planned,
                                     [&](const Place& each) { return plan[each.position].spec.target == spec.target; });
    return same != planned.end() && records[same->number].ours;
}

std::span<const PassRoutes::Place> PassRoutes::ofDestination(IPv4Network destination) const {
    auto found = std::ranges::equal_range(byDestination, destination, {}, &Place::destination);
    return {found.begin(), found.end()};
}

} // namespace nimbrel
