#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/RouteSpec.h"

namespace nimbrel {

/// One IPv4 route as the kernel reports it.
struct KernelRoute {
    /// Routes that discard traffic count as `reject` too.
    enum class Kind { link, gateway, reject };

    KernelRoute(IPv4Network network, Kind routeKind, std::string interfaceName,
                std::optional<IPv4Address> gateway = std::nullopt, bool scoped = false,
                std::optional<std::string> printedDestination = std::nullopt,
                std::optional<std::string> printedGateway = std::nullopt);

    // What a table's index reads of each route comes first, so that it lies in one cache line.
    IPv4Network destination;
    Kind kind;
    /// Of routes with one destination, the lowest serves.
    std::uint32_t metric = 0;
    std::optional<IPv4Address> nextHop;
    /// Serves only sockets that are bound to the interface.
    bool isScoped;
    std::string interface;

    /// The destination and the gateway as the kernel's listing wrote them.
    std::string label() const;
    std::string gatewayLabel() const;
    bool isReject() const { return kind == Kind::reject; }
    /// One of our reject routes that stand beneath a tunnel's.
    bool isStandby() const { return isReject() && metric == RouteSpec::standbyMetric; }
    RouteSpec::Target routeTarget() const;
    /// Whether this is the route that `spec` describes.
    bool matches(const RouteSpec& spec) const;

    bool operator==(const KernelRoute& other) const;

private:
    /// What a listing wrote where it is not what the route would be written as. A large table's routes mostly need
    /// none, and are then small enough to be copied and read quickly.
    struct Printed {
        std::optional<std::string> destination;
        std::optional<std::string> gateway;
    };
    std::shared_ptr<const Printed> printed;
};

/// The route that would carry an address.
struct RouteLookup {
    std::optional<std::string> interface;
    /// An address or the name of a link.
    std::optional<std::string> gateway;
    bool isReject = false;
    /// The matched destination as printed.
    std::optional<std::string> label;

    bool operator==(const RouteLookup&) const = default;
};
BOOST_DESCRIBE_STRUCT(RouteLookup, (), (interface, gateway, isReject, label))

/// A snapshot of the IPv4 table. The queries take logarithmic time and ignore scoped routes.
class RoutingTable {
public:
    RoutingTable() = default;
    explicit RoutingTable(std::vector<KernelRoute> listed);

    /// Everything, in the kernel's order.
    const std::vector<KernelRoute>& entries() const { return routes; }
    /// The routes with exactly this destination, in the kernel's order.
    std::vector<KernelRoute> entries(IPv4Network destination) const;
    bool contains(const RouteSpec& spec) const;
    /// `contains` for each of specs that are in order of destination, in one pass over both instead of a search each:
    /// a large table's index then is read once, in order.
    std::vector<bool> containsEach(std::span<const RouteSpec* const> byDestination) const;
    /// The most specific route, and of those the first.
    std::optional<KernelRoute> bestMatch(IPv4Address address) const;
    std::optional<RouteLookup> lookup(IPv4Address address) const;

    bool operator==(const RoutingTable& other) const { return routes == other.routes; }

private:
    /// A destination and a position in `routes`, with what `contains` needs to know of a route that is not through a
    /// link: a large table then need not be read route by route.
    struct Place {
        IPv4Network destination;
        std::uint32_t position = 0;
        bool isReject = false;
        bool isStandby = false;
        std::optional<IPv4Address> nextHop;

        bool matches(const RouteSpec& spec, const std::vector<KernelRoute>& listed) const;
    };
    std::span<const Place> placesOf(IPv4Network destination) const;

    std::vector<KernelRoute> routes;
    std::vector<Place> sortedPlaces;
};

} // namespace nimbrel
