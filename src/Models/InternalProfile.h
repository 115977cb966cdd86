#pragma once

#include "Base/UUID.h"
#include "Models/Watchdog.h"
#include "Net/DomainName.h"
#include "Net/IPv4Network.h"

namespace nimbrel {

/// A corporate SSL-VPN gateway and what goes through it. Texts are kept as the user typed them.
struct InternalProfile {
    static constexpr int defaultPort = 443;
    static constexpr int defaultTCPProbePort = 3389;
    static constexpr bool missingKeysTakeDefaults = true;

    UUID id;
    std::string name;
    std::string host;
    std::int64_t port = defaultPort;
    std::string username;
    std::string realm;
    /// SHA-256 fingerprints.
    std::vector<std::string> trustedCertificates;
    std::vector<std::string> addresses;
    std::vector<std::string> domains;
    std::string dnsServer;
    CheckOverrides checkOverrides;
    std::string tcpProbeAddress;
    std::int64_t tcpProbePort = defaultTCPProbePort;
    /// The gateway is reached through the exit.
    bool viaExit = false;
    /// The gateway admits one device at a time.
    bool singleDevice = false;

    std::string displayName() const;
    /// The lines of `addresses` that parse.
    std::vector<IPv4Network> networks() const;
    /// The lines of `domains` that parse.
    std::vector<DomainName> domainNames() const;

    bool operator==(const InternalProfile&) const = default;

    Json toJson() const;
    static InternalProfile fromJson(const JsonReader& reader);
};

} // namespace nimbrel
