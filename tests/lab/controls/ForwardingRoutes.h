#pragma once

#include "Platform/RouteManaging.h"

namespace nimbrel::lab {

/// The machine's routes, as they are; a control overrides what it changes.
class ForwardingRoutes : public RouteManaging {
public:
    explicit ForwardingRoutes(std::shared_ptr<RouteManaging> machine) : routes(std::move(machine)) {}

    tl::expected<RoutingTable, std::string> table() override { return routes->table(); }
    std::optional<RouteLookup> lookup(IPv4Address address) override { return routes->lookup(address); }
    RouteOperationResult add(const RouteSpec& spec) override { return routes->add(spec); }
    RouteOperationResult remove(const RouteSpec& spec) override { return routes->remove(spec); }
    RouteOperationResult replace(const RouteSpec& spec, const std::vector<KernelRoute>& displacing) override {
        return routes->replace(spec, displacing);
    }
    bool preservesProtection() const override { return routes->preservesProtection(); }
    UnadoptedRemoval removeUnadopted(const std::vector<RouteSpec>& keeping) override {
        return routes->removeUnadopted(keeping);
    }
    bool keepsStandbyRoutes() const override { return routes->keepsStandbyRoutes(); }
    bool supportsConcurrentChanges() const override { return routes->supportsConcurrentChanges(); }
    BatchResults addBatch(const std::vector<RouteSpec>& specs) override { return routes->addBatch(specs); }
    BatchResults deleteBatch(const std::vector<RouteSpec>& specs) override { return routes->deleteBatch(specs); }

private:
    std::shared_ptr<RouteManaging> routes;
};

/// A helper that goes on serving drops the protection of the run before, to show the leak of the restart.
class RoutesWithoutHeldProtection final : public ForwardingRoutes {
public:
    using ForwardingRoutes::ForwardingRoutes;
    bool preservesProtection() const override { return false; }
};

/// No route stands beneath another, to show the moment in which a tunnel's route is replaced.
class RoutesWithoutStandby final : public ForwardingRoutes {
public:
    using ForwardingRoutes::ForwardingRoutes;
    bool keepsStandbyRoutes() const override { return false; }
};

} // namespace nimbrel::lab
