#pragma once

#include <tl/expected.hpp>

#include "Platform/RoutingTable.h"

namespace nimbrel {

/// Reads and changes the kernel's IPv4 routing table. May be called from several threads at once.
class RouteManaging {
public:
    using BatchResults = std::optional<std::vector<RouteOperationResult>>;

    virtual ~RouteManaging() = default;

    /// The table, or why it could not be read. That says nothing about the routes in it.
    [[nodiscard]] virtual tl::expected<RoutingTable, std::string> table() = 0;
    /// Nothing when there is no route, or no way to find out.
    virtual std::optional<RouteLookup> lookup(IPv4Address address) = 0;
    virtual RouteOperationResult add(const RouteSpec& spec) = 0;
    virtual RouteOperationResult remove(const RouteSpec& spec) = 0;
    /// Puts the route in the place of those that hold its destination.
    virtual RouteOperationResult replace(const RouteSpec& spec, const std::vector<KernelRoute>& displacing);

    /// Whether the exit's protective system settings are to stay in place when the engine recovers.
    virtual bool preservesProtection() const { return false; }
    struct UnadoptedRemoval {
        /// One text a removed route.
        std::vector<std::string> notes;
        /// Those that are still there.
        std::vector<RouteSpec> left;
    };
    /// Removes the routes that the platform knows to be the helper's, but for these.
    virtual UnadoptedRemoval removeUnadopted(const std::vector<RouteSpec>& /*keeping*/) { return {}; }
    /// Whether a route can stand beneath another for the same destination, to serve the moment that one goes.
    virtual bool keepsStandbyRoutes() const { return false; }
    /// Whether a group of changes gains from being made on several threads.
    virtual bool supportsConcurrentChanges() const { return false; }
    /// One result a spec, in their order; nothing when the platform has no batch form.
    virtual BatchResults addBatch(const std::vector<RouteSpec>& /*specs*/) { return std::nullopt; }
    virtual BatchResults deleteBatch(const std::vector<RouteSpec>& /*specs*/) { return std::nullopt; }
};

} // namespace nimbrel
