#pragma once

#include <vector>

#include "Base/Date.h"
#include "Net/IPv4Address.h"

namespace nimbrel::PingOutput {

/// The IPv4 and ICMP headers of an echo.
inline constexpr int headerBytes = 28;

enum class Flavor { macOS, iputils };

/// The round-trip time of the first reply.
std::optional<double> parseMilliseconds(std::string_view output);
/// For one echo whose whole packet has this size and may not be fragmented.
std::vector<std::string> fitsArguments(IPv4Address address, int size, const std::string& interface, Seconds timeout,
                                       Flavor flavor);

} // namespace nimbrel::PingOutput
