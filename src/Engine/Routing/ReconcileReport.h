#pragma once

#include "Engine/Routing/RoutePlan.h"

namespace nimbrel {

/// What one reconciliation did. Planned routes are listed in plan order.
struct ReconcileReport {
    struct Failure {
        PlannedRoute route;
        std::string reason;
    };
    struct FailedRemoval {
        RouteSpec spec;
        std::string reason;
    };

    std::vector<PlannedRoute> added;
    /// Deleted, displaced by their successors, or found to be gone.
    std::vector<RouteSpec> removed;
    /// Our own routes that had vanished and are back.
    std::vector<PlannedRoute> repaired;
    /// Those of `added` and `repaired` that displaced another program's route.
    std::vector<PlannedRoute> replacedForeign;
    std::vector<Failure> failed;
    std::vector<FailedRemoval> failedRemovals;

    /// The destinations of those in `removed` that had gone direct.
    std::vector<IPv4Network> noLongerDirect;
    /// How many planned routes the kernel already held and are ours from now on.
    std::size_t adopted = 0;
    /// Nothing was verified or removed, and a taken destination was left for the next pass.
    bool tableUnreadable = false;

    /// Failures alone are no change.
    bool changed() const { return !added.empty() || !removed.empty() || !repaired.empty(); }
    std::vector<PlannedRoute> repairedFor(const PurposeTest& test) const;
    std::vector<Failure> failedFor(const PurposeTest& test) const;
};

} // namespace nimbrel
