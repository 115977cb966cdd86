#pragma once

#include <atomic>
#include <memory>

#include "Platform/Linux/StandbyFence.h"
#include "Platform/RouteManaging.h"

namespace nimbrel {

/// Whether a helper's start keeps what protects the sessions of the run before it.
enum class ProtectionAcrossRestart {
    /// The run before's routes all go at once: nobody serves after this run, or nothing was left.
    released,
    /// Its reject and standby routes stay until the first reconciliation has adopted those still wanted.
    heldUntilAdopted,
};

/// The kernel's main table, over netlink. The routes that the kernel itself makes for an address are never deleted or
/// replaced: every route through the router depends on one.
class NetlinkRouteManager final : public RouteManaging {
public:
    /// Marks our routes, so that `ip route show proto 78` lists them and recovery finds them without a ledger.
    static constexpr std::uint8_t protocol = 78;

    /// `standby` follows each standby route that goes into the main table or out of it.
    explicit NetlinkRouteManager(ProtectionAcrossRestart protection = ProtectionAcrossRestart::released,
                                 std::shared_ptr<StandbyFencing> standby = std::make_shared<StandbyTables>());

    tl::expected<RoutingTable, std::string> table() override;
    std::optional<RouteLookup> lookup(IPv4Address address) override;
    /// `exists` for any occupant of the destination, whatever its metric; a standby only for another at its metric.
    RouteOperationResult add(const RouteSpec& spec) override;
    RouteOperationResult remove(const RouteSpec& spec) override;
    /// One step, with no gap. An occupant with a higher metric is only shadowed, and serves again afterwards.
    RouteOperationResult replace(const RouteSpec& spec, const std::vector<KernelRoute>& displacing) override;
    /// Unless the lab switches them off, to show what a probe sees without them.
    bool keepsStandbyRoutes() const override { return true; }
    /// Until the first `removeUnadopted` has left nothing of the run before.
    bool preservesProtection() const override { return holdsProtection; }
    /// Of the main table only: the standby tables follow when the fence's owner removes what nobody wants.
    UnadoptedRemoval removeUnadopted(const std::vector<RouteSpec>& keeping) override;
    BatchResults addBatch(const std::vector<RouteSpec>& specs) override;
    BatchResults deleteBatch(const std::vector<RouteSpec>& specs) override;

private:
    std::shared_ptr<StandbyFencing> standby;
    std::atomic<bool> holdsProtection;
};

} // namespace nimbrel
