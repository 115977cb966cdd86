#pragma once

#include <tl/expected.hpp>

#include "Platform/LineChannel.h"
#include "Platform/WireGuardValues.h"

/// The text protocol of a WireGuard program's control socket. Requests hold keys: never log one.
namespace nimbrel::WireGuardUAPI {

inline constexpr std::string_view getRequest = "get=1\n\n";

// A request is made of decoded values only, so that no text can add a line to it.
[[nodiscard]] tl::expected<std::string, WireGuardFailure> setRequest(const WireGuardInterfaceConfig& config);
[[nodiscard]] tl::expected<std::string, WireGuardFailure> setRequest(const WireGuardPeerConfig& peer);

/// Nothing unless a whole reply comes within `timeout`.
std::optional<Response> exchange(LineChannel& channel, std::string_view request, Seconds timeout);

} // namespace nimbrel::WireGuardUAPI
