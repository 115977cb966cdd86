#pragma once

#include "IPC/RouteProbeReport.h"
#include "Platform/RoutingTable.h"

/// What the route probe makes of the kernel's answers. Pure.
namespace nimbrel::ProbeVerdicts {

struct Judgement {
    RouteProbeReport::Verdict verdict;
    std::string note;
};

enum class InterfaceRole { physical, ourTunnel, foreign };

/// For an address that belongs into a tunnel; the tunnel has no name while it is down.
Judgement intoTunnel(const RouteLookup& route, const std::optional<std::string>& tunnel);
/// For an address that is to bypass every tunnel; `role` is that of the route's interface.
Judgement pastTunnels(const RouteLookup& route, InterfaceRole role);

std::size_t count(const RouteProbeReport& report, RouteProbeReport::Verdict verdict);
std::string summary(const RouteProbeReport& report);

} // namespace nimbrel::ProbeVerdicts
