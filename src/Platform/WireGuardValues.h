#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Base/Date.h"
#include "Net/IPv4Address.h"

namespace nimbrel {

/// The one peer of an exit; everything is allowed through it. Keys are in base64.
struct WireGuardPeerConfig {
    std::string publicKey;
    /// Empty when there is none.
    std::string presharedKey;
    IPv4Address endpoint;
    std::uint16_t port = 0;
    int persistentKeepalive = 0;

    bool operator==(const WireGuardPeerConfig&) const = default;
};

struct WireGuardInterfaceConfig {
    /// In base64.
    std::string privateKey;
    IPv4Address address;
    int mtu = 0;
    /// The mark of the program's own sockets, which policy rules route by; none where it is 0.
    std::uint32_t socketMark = 0;

    bool operator==(const WireGuardInterfaceConfig&) const = default;
};

struct WireGuardFailure {
    /// For the user. Never holds a key.
    std::string message;

    bool operator==(const WireGuardFailure&) const = default;
};

namespace WireGuardUAPI {

struct Peer {
    std::string endpoint;
    /// Nothing before the first handshake.
    std::optional<Date> lastHandshake;
    std::uint64_t receivedBytes = 0;
    std::uint64_t sentBytes = 0;

    bool operator==(const Peer&) const = default;
};

/// A reply of the control socket, without the keys that it carries.
struct Response {
    /// 0 for success, else a negated errno.
    int error = 0;
    std::vector<Peer> peers;

    bool operator==(const Response&) const = default;
};

} // namespace WireGuardUAPI

/// One measurement of the path to an exit's server.
struct PathMTU {
    /// The physical attachment and the server between which it was taken.
    std::string network;
    /// The largest packet that reaches the server; nothing when the server answers no ping.
    std::optional<int> limit;
    /// The tunnel MTU that suits the path; nothing when nothing answered.
    std::optional<int> tunnelMTU;

    bool operator==(const PathMTU&) const = default;
};

} // namespace nimbrel
