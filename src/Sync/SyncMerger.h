#pragma once

#include <set>

#include "Models/SecretsBundle.h"
#include "Sync/SyncStatus.h"

namespace nimbrel {

struct SyncMergeRequest {
    NimbrelConfiguration configuration;
    SecretsBundle secrets;
    SyncFileState file;
    /// This computer's name.
    std::string computer;
    Date now;
    /// This computer's settings are to win over the synced ones, as after an import.
    bool replace = false;
};

struct SyncMergeResult {
    NimbrelConfiguration configuration;
    SecretsBundle secrets;
    ICloudSyncStatus status;
    /// To be written back.
    std::optional<SyncDocument> document;
    /// The profiles and exits whose records in `document` are this computer's changes.
    std::set<UUID> uploaded;
    /// The synced content or the secrets changed, so the helper must be told.
    bool remoteApplied = false;

    bool operator==(const SyncMergeResult&) const = default;
};

/// Merges this computer's settings with the synced document, whole record against whole record; the sync book holds
/// the stamps of the last agreement. Pure computations. The time zone is for the status line.
namespace SyncMerger {

/// Changes nothing while sync is off or the file's state has a `blockingPhase`.
SyncMergeResult merge(const SyncMergeRequest& request, const TimeZone& zone = TimeZone::system());
/// After the result's document was written.
SyncMergeResult markAgreed(SyncMergeResult result, Date now, const TimeZone& zone = TimeZone::system());
/// After writing it failed.
ICloudSyncStatus markWaiting(ICloudSyncStatus status, const std::set<UUID>& uploaded);

} // namespace SyncMerger

} // namespace nimbrel
