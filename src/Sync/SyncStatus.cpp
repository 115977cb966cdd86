/*
 * Decides whether a file state lets a merge run, and picks a badge's symbol and help text for the
 * server or for iCloud.
 */
#include "Sync/SyncStatus.h"

#include "Base/Match.h"
#include "Sync/SyncTexts.h"

namespace nimbrel {

std::optional<SyncPhase> blockingPhase(const SyncFileState& file) {
    using Phase = std::optional<SyncPhase>;
    // The last lambda turns any other state into the phase of the same type. A new file state that
    // is not also a SyncPhase will not compile until it gets its own lambda.
    return match(
        file, [](const SyncState::Document&) { return Phase(); }, [](SyncState::Missing) { return Phase(); },
        [](SyncState::Erased) { return Phase(); }, [](const auto& obstacle) { return Phase(obstacle); });
}

std::string_view systemImage(SyncBadge badge, SyncTransportKind transport) {
    bool server = transport == SyncTransportKind::server;
    if (badge == SyncBadge::synced) return server ? "globe" : "icloud";
    if (badge == SyncBadge::pending) return server ? "arrow.up.circle" : "icloud.and.arrow.up";
    return server ? "exclamationmark.circle" : "icloud.slash";
}

std::string help(SyncBadge badge, SyncTransportKind transport) {
    bool server = transport == SyncTransportKind::server;
    if (badge == SyncBadge::synced) return server ? ServerSyncText::syncedHelp() : ICloudSyncText::syncedHelp();
    if (badge == SyncBadge::pending) return server ? ServerSyncText::pendingHelp() : ICloudSyncText::pendingHelp();
    // Blocked reads the same for both transports.
    return ICloudSyncText::blockedHelp();
}

} // namespace nimbrel
