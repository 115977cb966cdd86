#pragma once

#include <vector>

#include "Base/UUID.h"
#include "IPC/PingState.h"
#include "Models/CheckKind.h"
#include "Models/ConnectionStatus.h"
#include "Models/GatewayPause.h"
#include "Net/IPv4Address.h"

namespace nimbrel {

struct DomainStatus {
    std::string name;
    /// In ascending order.
    std::vector<IPv4Address> addresses;
    /// Why the last lookup failed.
    std::optional<std::string> problem;
    bool operator==(const DomainStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(DomainStatus, (), (name, addresses, problem))

/// Whether the system's DNS points at the helper's forwarder or straight at the exit's servers.
enum class ExitDNSMode { relay, direct };
BOOST_DESCRIBE_ENUM(ExitDNSMode, relay, direct)

/// What the application learns about one profile or exit. Texts are in the helper's language.
struct SessionSnapshot {
    UUID id;
    ProfileKind kind = ProfileKind::internal;
    bool enabled = false;
    ConnectionStatus status = ConnectionStatus::disconnected;
    std::optional<Date> connectedSince;
    PingState ping;
    std::int64_t attempts = 0;
    std::optional<Date> nextAttempt;
    std::optional<std::string> interface;
    std::optional<IPv4Address> tunnelAddress;
    /// The address inside the tunnel that stands for its far side.
    std::optional<IPv4Address> gateway;
    /// The resolved address of the VPN gateway or of the exit's endpoint.
    std::optional<IPv4Address> serverAddress;
    std::optional<IPv4Address> dnsServer;
    std::optional<std::string> detail;
    std::vector<std::string> warnings;
    std::vector<DomainStatus> domains;
    /// The untrusted certificate that the gateway presented: all three or none.
    std::optional<std::string> certificateSHA256;
    std::optional<std::string> certificateSubject;
    std::optional<std::string> certificateIssuer;
    std::optional<IPv4Address> externalIPv4;
    std::optional<Date> lastHandshake;
    std::optional<ExitDNSMode> exitDNS;
    /// Present while the gateway accepts the login but passes no traffic.
    std::optional<std::string> silenceNote;
    std::optional<GatewayPause> pause;
    /// When a single-device gateway last closed the session soon after the login.
    std::optional<Date> kickedAt;
    /// True or absent, never false.
    std::optional<bool> awaitingTraffic;

    bool operator==(const SessionSnapshot&) const = default;

    Json toJson() const;
    static SessionSnapshot fromJson(const JsonReader& reader);
};

} // namespace nimbrel
