#pragma once

#include <map>

#include "Engine/Session.h"
#include "IPC/PingState.h"
#include "Models/InternalProfile.h"
#include "Platform/DomainResolution.h"
#include "Platform/FortiClientBackend.h"
#include "Platform/NetworkProbing.h"
#include "Platform/PhysicalNetwork.h"

namespace nimbrel {

/// The engine's whole memory of one corporate connection. It is reused for every later start of its profile.
struct InternalSession : Session, std::enable_shared_from_this<InternalSession> {
    explicit InternalSession(InternalProfile first) : Session(first.id), profile(std::move(first)) {}

    /// As last prepared; the configuration may already hold a newer one.
    InternalProfile profile;

    // The way to the gateway, as it was at this start.
    std::optional<IPv4Address> serverAddress;
    std::optional<IPv4Address> localAddress;
    std::optional<std::string> physicalInterface;
    std::optional<std::string> exitWaitNote;

    // What the program has reported.
    std::unique_ptr<FortiOutputParsing> outputParser;
    std::optional<std::string> tunnelInterface;
    std::optional<FortiAddresses> gatewayAddresses;
    bool tunnelReady = false;
    std::optional<std::string> lastError;
    std::optional<std::string> lastErrorHint;
    std::optional<FortiConnectionLoss> connectionLoss;
    /// The one that was refused as untrusted.
    std::optional<FortiCertificate> certificate;
    /// A tick has found the program gone, and has left it to the report of its end.
    bool endAwaited = false;

    /// Polls for the tunnel interface so far.
    int connectRetries = 0;
    std::optional<Date> connectedAt;

    /// The server that the profile's resolver files name; without one there are no files.
    std::optional<IPv4Address> resolverDNS;
    std::map<DomainName, DomainResolution> domains;

    // Whether the tunnel carries anything.
    PingState ping;
    bool pingInFlight = false;
    bool tcpProbeInFlight = false;
    std::optional<bool> tcpProbeResult;
    std::optional<InterfaceTraffic> trafficBaseline;
    /// A silent gateway is worth a restart on this connection.
    bool verifyTraffic = false;
    bool trafficSeen = false;
    /// The gateway accepts the login but passes no traffic.
    bool gatewaySilent = false;
    int silentRestarts = 0;

    // A gateway that admits one device at a time.
    WorkItem pauseWork;
    /// Early disconnects in a row.
    int kicks = 0;
    std::optional<Date> kickedAt;
    /// The next connection is the first since the profile was turned on.
    bool firstLogin = true;

    /// The profile's own choice, else the first that the gateway sent.
    std::optional<IPv4Address> effectiveDNS() const;
    /// The host behind the tunnel that is pinged: its DNS server if that lies there, else the target of the TCP probe.
    std::optional<IPv4Address> farSide(const std::optional<PhysicalNetwork>& physical) const;
    /// In the order of the profile's domains, then ascending; each address once.
    std::vector<IPv4Address> resolvedAddresses() const;
};

/// Of the profile's first network.
std::optional<IPv4Address> firstHost(const InternalProfile& profile);
/// The address behind the tunnel that is probed: the profile's choice, else the first host of its first network.
std::optional<IPv4Address> tcpTarget(const InternalProfile& profile);

} // namespace nimbrel
