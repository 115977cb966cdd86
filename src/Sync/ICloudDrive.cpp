/*
 * Builds the sync file's paths from a home directory, each on top of the one before, and requests
 * a download when the local copy is behind.
 */
#include "Sync/ICloudDrive.h"

#include <fmt/format.h>

#include "Sync/SyncDocument.h"

namespace nimbrel {

std::string ICloudSyncPaths::driveRoot(const std::string& home) {
    // Trailing slashes are dropped: "/home/ann//" gives "/home/ann". When home is empty or only
    // slashes, npos + 1 wraps to 0 and nothing of it remains.
    return home.substr(0, home.find_last_not_of('/') + 1) + "/Library/Mobile Documents/com~apple~CloudDocs";
}

std::string ICloudSyncPaths::directory(const std::string& home) {
    return driveRoot(home) + "/Nimbrel";
}

std::string ICloudSyncPaths::file(const std::string& home) {
    return fmt::format("{}/{}", directory(home), SyncDocument::fileName);
}

std::string ICloudSyncPaths::placeholder(const std::string& home) {
    return fmt::format("{}/.{}.icloud", directory(home), SyncDocument::fileName);
}

void SyncFreshness::requestLatest(const std::string& path, CloudItems& items) {
    try {
        auto status = items.downloadStatus(path);
        if (status && status != CloudItems::DownloadStatus::current) items.startDownloading(path);
    } catch (const std::exception&) {
        // The next read shows whatever this computer has.
    }
}

} // namespace nimbrel
