#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "Engine/Routing/InstalledRoutes.h"
#include "Engine/Routing/RoutePlan.h"
#include "Platform/RoutingTable.h"

namespace nimbrel {

/// How an attempt to install a route ended.
enum class Installation : std::uint8_t { failed, postponed, installed, replacedOwn, replacedForeign };

/// What one reconciliation knows of one route: what the plan wants of it, what the table held, what we hold and what
/// the pass did to it.
struct PassRoute {
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    // What the plan wants.
    /// The lowest position of the plan that names the route; none when the plan does not.
    std::uint32_t firstPosition = none;
    /// The position whose purpose the route has: the first, or a later one that names it again.
    std::uint32_t purposeAt = none;
    // What we hold.
    /// Its entry in our records as the pass began; none for a route that is not in them.
    std::uint32_t ownAt = none;
    // What the pass did.
    /// Of a new route above its destination's standby, how its installation ended.
    std::optional<Installation> newRoute;

    // One bit each, so that a record of a large plan stays small.
    /// Of a route that the plan does not name: the plan gives its destination another route at its level.
    bool successorPlanned : 1 = false;
    /// The table held it as the pass began; known for the planned routes only.
    bool listed : 1 = false;
    /// It is in our records now.
    bool ours : 1 = false;
    /// Of a route of ours that the plan does not name: its purpose is direct.
    bool wasDirect : 1 = false;
    /// The pass has tried to install it.
    bool tried : 1 = false;
    /// Of a route that the plan does not name: it goes only once its successor is in.
    bool waitsForSuccessor : 1 = false;
};

/// The routes of one reconciliation, one record each, and the ways to find them.
///
/// What holds throughout a pass:
/// - Each route that the plan names or that our records held as the pass began has one record, and no other route
///   has one: the plan's routes first, in order of their first position, then ours that the plan does not name, in
///   order of route. Numbers do not change. A failed deletion from before has no record of its own.
/// - Each position of the plan leads to its route's record. A position other than the record's `firstPosition`
///   repeats the route: the first decides on it, and a repeat only gives it its purpose or repairs it.
/// - `byDestination` has one place for each of the plan's records, sorted by destination and then by first position,
///   so that a walk beside our sorted records or the table's index reads it in order; `byOwn` leads from each of our
///   entries to its record.
/// - `ours` says whether a route is in our records now, and starts so for all of ours. The records themselves change
///   once, at the end of the pass: until then a route that leaves them is only marked, and one that joins them has no
///   entry yet. The entry of a planned route has the purpose of its first position until then, and that of
///   `purposeAt` afterwards.
/// - What is said of a route that the plan does not name stays unset on the others, and `listed` on those.
class PassRoutes {
public:
    using Entry = InstalledRoutes::Entry;
    using Number = std::uint32_t;
    /// Where a planned route stands in order of destination.
    struct Place {
        IPv4Network destination;
        /// Its first position in the plan.
        Number position;
        Number number = PassRoute::none;
    };

    /// Records the plan's routes and whether the table holds each.
    PassRoutes(std::span<const PlannedRoute> plan, const RoutingTable& table);

    /// Records `own`, our entries sorted by route, all of them ours: each in the record of the plan's same route, with
    /// that route's purpose, or in one of its own after the plan's. Once, before anything else reads the records.
    void addOurs(std::span<Entry> own);

    PassRoute& operator[](Number number) { return records[number]; }
    const PassRoute& operator[](Number number) const { return records[number]; }
    Number size() const { return static_cast<Number>(records.size()); }
    /// The record of a position of the plan.
    Number numberAt(std::size_t position) const { return byPosition[position]; }
    /// The first record of our routes that the plan does not name; those run to the end.
    Number firstUnplanned() const { return static_cast<Number>(plannedCount); }
    /// Those of our records that the plan names.
    std::size_t plannedOfOurs() const { return matched; }

    /// Whether a route is in our records now.
    bool isOurs(const RouteSpec& spec) const;
    /// The first positions of the plan's routes to a destination, in order.
    std::span<const Place> ofDestination(IPv4Network destination) const;
    /// The first positions of the plan's routes in order of destination.
    const std::vector<Place>& inOrderOfDestination() const { return byDestination; }

    /// What the plan wants of a route; the planned routes only.
    const PlannedRoute& plannedAs(const PassRoute& route) const { return plan[route.purposeAt]; }

private:
    std::vector<bool> pointAtFirstPositions();
    std::vector<bool> listedAt(const RoutingTable& table) const;
    void number(const std::vector<bool>& listed);

    std::span<const PlannedRoute> plan;
    std::span<const Entry> own;
    std::vector<PassRoute> records;
    std::size_t plannedCount = 0;
    std::size_t matched = 0;
    /// By position of the plan.
    std::vector<Number> byPosition;
    std::vector<Place> byDestination;
    /// By entry of our records.
    std::vector<Number> byOwn;
};

} // namespace nimbrel
