#pragma once

#include <memory>
#include <unordered_set>

#include "Engine/Routing/InstalledRoutes.h"
#include "Engine/Routing/ReconcileReport.h"
#include "Platform/RouteManaging.h"

namespace nimbrel {

/// Makes the kernel's table match a plan. It deletes only routes that it added or adopted, or that an earlier run
/// left, and displaces a foreign route only from a destination that the plan needs.
class RouteReconciler {
public:
    /// The routes that are `installed` already count as direct.
    explicit RouteReconciler(std::shared_ptr<RouteManaging> manager, const std::vector<RouteSpec>& installed = {});

    /// Reads the table when none is given. `verify` picks the purposes whose vanished routes are put back.
    ReconcileReport apply(const RoutePlan& plan, const RoutingTable* table, const PurposeTest& verify);
    /// Gives the routes that it deleted. Those that stayed are `undeleted`.
    std::vector<RouteSpec> removeAll();
    /// Takes on routes that are to be deleted by the next pass, unless its plan wants them.
    void retainUndeleted(const std::vector<RouteSpec>& specs);

    InstalledRoutes installed() const { return InstalledRoutes(own); }
    const std::unordered_set<RouteSpec>& undeleted() const { return failedDeletions; }
    std::size_t installedCount(const PurposeTest& test) const;
    /// Sorted by destination.
    std::vector<RouteSpec> installedSpecs() const;
    /// The installed and the undeleted routes, sorted by destination.
    std::vector<RouteSpec> ledgerSpecs() const;

private:
    class Pass;

    std::shared_ptr<RouteManaging> routes;
    /// Sorted by route, so that a pass reads them beside the plan and the table in one walk.
    std::vector<InstalledRoutes::Entry> own;
    std::unordered_set<RouteSpec> failedDeletions;
};

} // namespace nimbrel
