#pragma once

#include "IPC/SessionSnapshot.h"
#include "Platform/PhysicalNetwork.h"

namespace nimbrel {

/// The whole state of the engine at one moment, as the application sees it.
struct EngineSnapshot {
    Date generatedAt;
    std::string helperVersion;
    /// The internal profiles and then the exits, in the order of the configuration, running or not.
    std::vector<SessionSnapshot> sessions;
    std::vector<DomainStatus> directDomains;
    std::optional<PhysicalNetwork> physical;
    /// The routes of other VPNs that take all traffic, as "destination → interface".
    std::vector<std::string> foreignFullTunnel;
    std::optional<std::string> proxyWarning;
    std::vector<UUID> missingSecrets;
    std::string configurationDigest;
    /// Sessions that still run with an older version of their profile.
    std::vector<UUID> staleProfiles;

    /// Null when no session has this id.
    const SessionSnapshot* session(UUID id) const;
    int connectedCount() const;

    bool operator==(const EngineSnapshot&) const = default;

    Json toJson() const;
    static EngineSnapshot fromJson(const JsonReader& reader);
};

} // namespace nimbrel
