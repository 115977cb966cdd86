#pragma once

#include "Platform/Sockets.h"

namespace nimbrel {

/// The size of an ordinary ping, which fits every path.
inline constexpr int pingSize = 84;

/// Sends one ICMP echo request whose whole packet has this size and may not be fragmented. Gives the round-trip time.
std::optional<Seconds> echo(IPv4Address address, int size, const Sockets::InterfaceName& interface, Seconds timeout);

} // namespace nimbrel
