/*
 * Selects the repaired or failed routes whose purpose passes the caller's test and returns them as
 * new lists, leaving the report unchanged.
 */
#include "Engine/Routing/ReconcileReport.h"

#include "Base/Collections.h"

namespace nimbrel {

std::vector<PlannedRoute> ReconcileReport::repairedFor(const PurposeTest& test) const {
    return filtered(repaired, [&](const PlannedRoute& route) { return test(route.purpose); });
}

std::vector<ReconcileReport::Failure> ReconcileReport::failedFor(const PurposeTest& test) const {
    return filtered(failed, [&](const Failure& failure) { return test(failure.route.purpose); });
}

} // namespace nimbrel
