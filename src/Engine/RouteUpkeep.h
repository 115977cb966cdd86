#pragma once

#include "Engine/EngineContext.h"
#include "Engine/Routing/RouteReconciler.h"
#include "Platform/PacketFence.h"

namespace nimbrel {

/// Whether the connection logs tell of each route that is put back. A program that keeps deleting routes would fill
/// them; the watchdog log tells of that once.
enum class RepairNotes { eachRoute, none };

/// Keeps the kernel's routes in line with the sessions and the configuration.
class RouteUpkeep {
public:
    explicit RouteUpkeep(EngineContext& context);

    /// Plans, applies, logs, saves the ledger, and closes the connections whose path has moved. Reads the table when
    /// none is given. `verify` picks the purposes whose vanished routes are put back.
    ReconcileReport reconcile(const RoutingTable* table = nullptr, const PurposeTest& verify = noPurpose,
                              RepairNotes notes = RepairNotes::eachRoute);

    /// Connections keep their source address, so those to a destination that moved between the exit and the direct
    /// path would hang. `added` now goes direct; `removed` no longer does.
    void resetMovedConnections(const std::vector<IPv4Network>& added, const std::vector<IPv4Network>& removed);

    RouteReconciler reconciler;

private:
    std::vector<InternalRouteInput> internalRouteInputs() const;
    std::optional<ExitRouteInput> exitRouteInput() const;
    void logRouteChanges(const ReconcileReport& report, RepairNotes notes);
    void fencePackets(const PacketFence& wanted);

    EngineContext& engine;
};

} // namespace nimbrel
