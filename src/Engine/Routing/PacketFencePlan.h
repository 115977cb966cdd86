#pragma once

#include "Engine/Routing/RoutePlan.h"
#include "Platform/PacketFence.h"
#include "Platform/PhysicalNetwork.h"

/// The packet filter's layer of the kill switch, from the same plan as the routes: what a session's reject routes
/// refuse, the filter refuses too, whatever becomes of the routes. Pure, so callable from any thread.
namespace nimbrel::PacketFencePlan {

/// A session whose `blackhole` is off is fenced by neither layer.
PacketFence fence(const RoutePlan& plan, const std::vector<InternalRouteInput>& internals,
                  const std::optional<ExitRouteInput>& exit, const std::optional<PhysicalNetwork>& physical);

} // namespace nimbrel::PacketFencePlan
