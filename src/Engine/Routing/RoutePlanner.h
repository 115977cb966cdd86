#pragma once

#include "Engine/Routing/RoutePlan.h"
#include "Models/PlatformTexts.h"
#include "Platform/PhysicalNetwork.h"

/// Decides which destination goes where. Pure, so callable from any thread.
namespace nimbrel::RoutePlanner {

/// The first claim of a destination wins: servers, then tunnels, their reject routes, direct routes, and the exit.
RoutePlan plan(const std::optional<PhysicalNetwork>& physical, const std::vector<InternalRouteInput>& internals,
               const std::optional<ExitRouteInput>& exit, const PlatformTexts& texts = {});

/// Whether a profile's DNS server can be reached only through the profile's tunnel.
bool needsTunnelRoute(IPv4Address dns, const std::optional<PhysicalNetwork>& physical);

/// Whether an address that a direct name resolved to may bypass the exit.
bool acceptsDirectAnswer(IPv4Address address, const std::vector<IPv4Network>& internalNetworks);

} // namespace nimbrel::RoutePlanner
