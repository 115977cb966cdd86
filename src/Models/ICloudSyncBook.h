#pragma once

#include <map>
#include <vector>

#include "Base/Date.h"
#include "Base/Describe.h"
#include "Base/UUID.h"

namespace nimbrel {

/// Where the sync document is kept.
BOOST_DEFINE_ENUM_CLASS(SyncTransportKind, icloud, server)

/// One revision of a synced record.
struct SyncStamp {
    std::int64_t revision = 0;
    Date modifiedAt;
    std::string computer;
    std::string fingerprint;

    bool operator==(const SyncStamp&) const = default;
};
BOOST_DESCRIBE_STRUCT(SyncStamp, (), (revision, modifiedAt, computer, fingerprint))

/// This computer's own bookkeeping of settings sync, whichever transport carries it.
struct ICloudSyncBook {
    bool enabled = false;
    /// Sync has been on at least once.
    bool started = false;
    std::optional<Date> lastAgreedAt;
    /// The records that take part.
    std::vector<UUID> profiles;
    std::vector<UUID> exits;
    /// The last agreed revision of each profile and exit.
    std::map<UUID, SyncStamp> stamps;
    std::optional<SyncStamp> directStamp;
    /// Why a remote version could not be taken over.
    std::map<UUID, std::string> conflicts;
    std::optional<std::string> directConflict;
    SyncTransportKind transport = SyncTransportKind::icloud;
    /// The server's copy was agreed with since sync through the server was last switched on.
    bool serverAgreed = false;

    /// Only the first switch-on opts the given records in.
    void setEnabled(bool on, const std::vector<UUID>& profileIDs, const std::vector<UUID>& exitIDs);
    bool syncsProfile(UUID id) const;
    bool syncsExit(UUID id) const;

    bool operator==(const ICloudSyncBook&) const = default;

    Json toJson() const;
    static ICloudSyncBook fromJson(const JsonReader& reader);
};

} // namespace nimbrel
