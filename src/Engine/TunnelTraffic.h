#pragma once

#include "Platform/NetworkProbing.h"

namespace nimbrel {

/// Tells a gateway that accepts the login and then delivers nothing from a tunnel that is merely idle.
namespace TunnelTraffic {

enum class Verdict { undecided, trafficSeen, gatewaySilent };

Verdict verdict(std::optional<InterfaceTraffic> baseline, std::optional<InterfaceTraffic> current,
                Seconds connectedFor);

} // namespace TunnelTraffic

} // namespace nimbrel
