#pragma once

#include <functional>
#include <set>

#include "Platform/RoutingTable.h"

/// Reads what netstat and route print. Lines of another shape are skipped.
namespace nimbrel::BSDRouteText {

/// Takes the classful short forms too: "10", "172.16", "10.1/16", "default".
std::optional<IPv4Network> parseDestination(std::string_view text);
/// From the four columns of one row.
std::optional<KernelRoute> route(const std::string& destination, const std::string& gateway, std::string_view flags,
                                 const std::string& interface);
RoutingTable parseNetstat(std::string_view output);
std::optional<RouteLookup> parseRouteGet(std::string_view output);

/// By its BSD name: neither physical nor loopback.
bool isTunnelName(const std::string& interface);
/// The routes that send all traffic through a tunnel that is not ours.
std::vector<KernelRoute> foreignFullTunnel(const std::vector<KernelRoute>& routes,
                                           const std::set<std::string>& ourInterfaces,
                                           const std::function<bool(const std::string&)>& isTunnel = isTunnelName);

} // namespace nimbrel::BSDRouteText
