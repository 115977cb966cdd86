#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Net/IPv4Network.h"

namespace nimbrel {

/// Closes established connections, so that they come back on their destination's new path.
class ConnectionResetting {
public:
    virtual ~ConnectionResetting() = default;

    /// Blocks. Returns what failed, if anything did.
    virtual std::optional<std::string> reset(IPv4Address source, const std::vector<IPv4Network>& destinations) = 0;
};

class NoConnectionReset final : public ConnectionResetting {
public:
    std::optional<std::string> reset(IPv4Address, const std::vector<IPv4Network>&) override { return std::nullopt; }
};

} // namespace nimbrel
