#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory_resource>
#include <mutex>

#include "Platform/RouteManaging.h"
#include "support/Values.h"

namespace nimbrel::test {

/// "10.0.0.0/8" with "ppp0", "192.168.1.1", "reject" or "standby".
/// A route as the tests list it: every destination with its prefix, host or not.
std::string routeText(const RouteSpec& spec);
RouteSpec route(std::string_view destination, std::string_view target);

/// A kernel's table in memory, with one route to a destination and, where `hasStandby`, a standby beneath it. The
/// operations are callable from any thread; the fields are for a test to set while none runs.
class FakeRoutes final : public RouteManaging {
public:
    enum class Change { add, remove };

    /// Another program's route, in the place of whatever held its destination.
    void put(const RouteSpec& spec);
    void put(const KernelRoute& entry);
    /// A route that an earlier run of the helper added.
    void putLeftover(const RouteSpec& spec);
    /// Removes a route behind the helper's back.
    void erase(IPv4Network destination);
    /// The routes through an interface vanish with it.
    void eraseInterface(const std::string& interface);

    bool contains(const RouteSpec& spec) const;
    /// By destination.
    std::vector<RouteSpec> specs() const;
    /// Where traffic to the address goes: an interface, "reject" or "nowhere".
    std::string pathTo(std::string_view address) const;
    /// "add 10.0.0.0/8 → ppp0", "delete …": every change asked for since the last time, failed or not.
    std::vector<std::string> takeChanges();

    tl::expected<RoutingTable, std::string> table() override;
    std::optional<RouteLookup> lookup(IPv4Address address) override;
    RouteOperationResult add(const RouteSpec& spec) override;
    RouteOperationResult remove(const RouteSpec& spec) override;
    bool preservesProtection() const override { return keepsProtection; }
    UnadoptedRemoval removeUnadopted(const std::vector<RouteSpec>& keeping) override;
    bool supportsConcurrentChanges() const override { return isConcurrent; }
    bool keepsStandbyRoutes() const override { return hasStandby; }
    BatchResults addBatch(const std::vector<RouteSpec>& batch) override;
    BatchResults deleteBatch(const std::vector<RouteSpec>& batch) override;

    /// The interface of routes through a gateway.
    std::string gatewayInterface = "en0";
    bool isUnreadable = false;
    /// Asked before each change; a text makes it fail.
    std::function<std::optional<std::string>(Change, const RouteSpec&)> fault;
    bool isConcurrent = false;
    bool hasBatches = false;
    bool keepsProtection = false;
    /// As on Linux, the routes that were added are told from others, and `removeUnadopted` finds them.
    bool marksOwnRoutes = false;
    /// As on Linux, standby routes are planned, and stay when the route above them goes.
    bool hasStandby = false;

private:
    struct Entry {
        KernelRoute route;
        bool isOurs = false;
    };

    KernelRoute kernelRoute(const RouteSpec& spec) const;
    RoutingTable snapshot() const;
    std::optional<std::string> attempt(Change change, const RouteSpec& spec);

    mutable std::mutex lock;
    /// The routes' nodes side by side, as a kernel's table keeps them, rather than spread among the rest of a test's
    /// memory: a listing of a large table then walks a few pages, not one a route.
    std::pmr::unsynchronized_pool_resource nodes;
    std::pmr::map<IPv4Network, Entry> entries{&nodes};
    /// Beneath `entries`: the kernel lists them after the route for the same destination.
    std::pmr::map<IPv4Network, Entry> standbys{&nodes};
    /// Written out only when asked for, as a kernel keeps no such list.
    /// Not a vector: a long record would be copied again and again as it grows.
    std::deque<std::pair<Change, RouteSpec>> changes;
};

} // namespace nimbrel::test
