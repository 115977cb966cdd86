#pragma once

#include <cstdint>

#include "Net/IPv4Address.h"

namespace nimbrel {

/// Stands between the WireGuard program and the exit's server. Its settings are read by `start`.
class MaskRelaying {
public:
    virtual ~MaskRelaying() = default;

    /// Gives the loopback port to use as the peer's endpoint. Throws when it cannot listen.
    virtual std::uint16_t start(IPv4Address server, std::uint16_t port) = 0;
    virtual void stop() = 0;

    /// Open a new socket to the server when a handshake initiation stays unanswered: a middlebox that has dropped one
    /// flow often lets the next one pass.
    bool rebindsOnRetry = false;
    /// Serve only the first local sender, so that no other local program can take the server's replies.
    bool lockToFirstPeer = false;
};

} // namespace nimbrel
