#pragma once

#include <map>

#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Routing/ReconcileReport.h"
#include "Platform/RoutingTable.h"

namespace nimbrel {

/// What a tick found and put right before it came to the checks.
struct Inspection {
    /// Nothing when the routes cannot be judged in this tick: the table was unreadable, or the network has just gone.
    std::optional<RoutingTable> table;
    ReconcileReport routes;
    ResolverResult resolvers;
    /// What the domains of each profile resolved to before they were refreshed, for those that were.
    std::map<UUID, std::vector<IPv4Address>> resolvedBefore;
    std::vector<IPv4Address> directBefore;
};

/// Puts back the routes that the checks which are on would put back, and does nothing else: no name is looked up and
/// no session checked. Nothing when the table is unreadable or shows another program's full tunnel, which are for the
/// checks to judge.
std::optional<ReconcileReport> repairRoutes(EngineContext& engine, RepairNotes notes);

/// Refreshes the names that decide routes, puts back what has vanished, and runs the checks of every session.
void inspectSessions(EngineContext& engine);

} // namespace nimbrel
