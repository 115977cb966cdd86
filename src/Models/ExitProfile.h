#pragma once

#include "Base/UUID.h"
#include "Models/Watchdog.h"
#include "Net/IPv4Address.h"

namespace nimbrel {

/// A WireGuard server that takes all remaining traffic. Texts are kept as the user typed them.
struct ExitProfile {
    static constexpr int defaultPort = 51820;
    static constexpr int defaultMTU = 1420;
    static constexpr int defaultKeepalive = 25;
    static constexpr bool missingKeysTakeDefaults = true;

    UUID id;
    std::string name;
    std::string countryCode;
    std::string endpointHost;
    std::int64_t endpointPort = defaultPort;
    std::string serverPublicKey;
    /// An address, with or without a prefix length.
    std::string tunnelAddress;
    std::vector<std::string> dnsServers;
    std::int64_t mtu = defaultMTU;
    std::int64_t persistentKeepalive = defaultKeepalive;
    CheckOverrides checkOverrides;
    /// Packets are disguised on the wire.
    bool mask = true;
    /// The mode that the server runs, as its set-up script last reported it.
    std::optional<bool> vpsMask;

    std::string displayName() const;
    /// The address part of `tunnelAddress`.
    std::optional<IPv4Address> tunnelIPv4() const;
    /// The lines of `dnsServers` that parse.
    std::vector<IPv4Address> dnsAddresses() const;

    /// The server is not known to run this exit's masking mode.
    bool serverScriptPending() const { return vpsMask != mask; }
    /// The server is known to run the other mode.
    bool scriptSwitchesServer() const { return vpsMask == !mask; }

    bool operator==(const ExitProfile&) const = default;

    Json toJson() const;
    static ExitProfile fromJson(const JsonReader& reader);
};

} // namespace nimbrel
