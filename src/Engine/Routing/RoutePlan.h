#pragma once

#include <vector>

#include "Engine/Routing/RoutePurpose.h"
#include "Platform/RouteSpec.h"

namespace nimbrel {

struct PlannedRoute {
    RouteSpec spec;
    RoutePurpose purpose;

    bool operator==(const PlannedRoute&) const = default;
};

struct RoutePlan {
    /// Each destination once, in the order of first claim; then the standby routes beneath some of them.
    std::vector<PlannedRoute> routes;
    /// On destinations that were refused or already taken.
    std::vector<std::string> notes;
};

struct InternalRouteInput {
    UUID id;
    /// Only for the notes.
    std::string name;
    std::optional<IPv4Address> server;
    /// Present while the tunnel is up.
    std::optional<std::string> interface;
    std::vector<IPv4Network> networks;
    std::optional<IPv4Address> dnsServer;
    std::vector<IPv4Address> resolved;
    /// Refuse the profile's destinations while it has no interface.
    bool blackhole = false;
    bool viaExit = false;
    /// Keep a standby reject route beneath each route of the profile into its tunnel or refusing its traffic.
    bool standby = false;
};

struct ExitRouteInput {
    UUID id;
    std::optional<IPv4Address> endpoint;
    /// Present while the exit is to carry traffic.
    std::optional<std::string> interface;
    /// Refuse everything that nothing else claims while the exit has no interface.
    bool blackhole = false;
    std::vector<IPv4Network> directNetworks;
    std::vector<IPv4Address> directResolved;
    std::vector<IPv4Address> directDNS;
    /// No resolved address inside these ever goes direct.
    std::vector<IPv4Network> internalNetworks;
    /// Keep a standby reject route beneath each half and beneath each gateway that is reached through the exit.
    bool standby = false;
};

} // namespace nimbrel
