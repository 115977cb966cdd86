#pragma once

#include <span>

#include "Platform/ConnectionResetting.h"

namespace nimbrel {

/// Closes connections through the kernel's socket monitoring service, as `ss -K` does inside: one listing of the
/// connected TCP and UDP sockets, and a destroy request for each that matches. Starts no program.
class SocketDiagConnectionReset final : public ConnectionResetting {
public:
    /// Closes the connected sockets from the source to an address in one of the destinations. A socket that has
    /// already gone, or that its protocol cannot close, is no failure.
    std::optional<std::string> reset(IPv4Address source, const std::vector<IPv4Network>& destinations) override;

    /// What the kernel's answers to the destroy requests, an errno value or 0 each, come to. "Not supported" is the
    /// answer for a socket that its protocol cannot close, but also for every socket on a kernel built without the
    /// destroy request: when every answer is that, it is reported, once.
    static std::optional<std::string> failureOf(std::span<const int> answers);
};

} // namespace nimbrel
