#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel::WireGuardServerScript {

/// What the set-up script of an exit server printed; each field is absent when it did not say.
struct Result {
    /// The address that the server gave this client, normally with a prefix length.
    std::optional<std::string> tunnelAddress;
    std::optional<std::string> serverPublicKey;
    std::optional<bool> mask;
    std::optional<std::int64_t> port;

    bool operator==(const Result&) const = default;
};

} // namespace nimbrel::WireGuardServerScript
