#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Net/IPv4Address.h"

namespace nimbrel {

/// What the gateway sent when the tunnel came up.
struct FortiAddresses {
    std::optional<IPv4Address> tunnelAddress;
    /// In the order sent.
    std::vector<IPv4Address> dnsServers;
    std::optional<std::string> dnsSuffix;

    bool operator==(const FortiAddresses&) const = default;
};

/// A gateway certificate that was not trusted.
struct FortiCertificate {
    std::string sha256;
    std::string subject;
    std::string issuer;

    bool operator==(const FortiCertificate&) const = default;
};

/// Why an open connection to the gateway ended.
struct FortiConnectionLoss {
    enum class Kind {
        closedByGateway,
        network, ///< the path to the gateway failed
        local,   ///< pppd failed on this machine
    };

    std::string reason;
    Kind kind = Kind::closedByGateway;

    bool operator==(const FortiConnectionLoss&) const = default;
};

namespace FortiEvent {

struct InterfaceUp {
    std::string name;
    bool operator==(const InterfaceUp&) const = default;
};

struct TunnelUp {
    bool operator==(const TunnelUp&) const = default;
};

/// The program has begun to take the tunnel down. It may live on for long, trying to log out.
struct TunnelDown {
    bool operator==(const TunnelDown&) const = default;
};

struct AuthenticationFailed {
    /// The gateway asked for a one-time code, so the password itself may be right.
    bool wantsToken = false;
    bool operator==(const AuthenticationFailed&) const = default;
};

/// An error line that says nothing more specific.
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

} // namespace FortiEvent

/// One thing that an output line of the SSL-VPN client reports.
using FortiLogEvent =
    std::variant<FortiAddresses, FortiEvent::InterfaceUp, FortiEvent::TunnelUp, FortiEvent::TunnelDown,
                 FortiEvent::AuthenticationFailed, FortiCertificate, FortiConnectionLoss, FortiEvent::Error>;

} // namespace nimbrel
