#pragma once

// What the application's iCloud Drive transport has to work with.

#include <optional>
#include <string>

namespace nimbrel {

namespace ICloudSyncPaths {

std::string driveRoot(const std::string& home);
std::string directory(const std::string& home);
std::string file(const std::string& home);
/// What iCloud keeps in place of a file that is not downloaded.
std::string placeholder(const std::string& home);

} // namespace ICloudSyncPaths

/// iCloud's side of a file. This default is a system without iCloud. Both operations may throw.
class CloudItems {
public:
    enum class DownloadStatus { notDownloaded, outdated, current };

    virtual ~CloudItems() = default;

    /// Nothing for a file that is no iCloud item.
    virtual std::optional<DownloadStatus> downloadStatus(const std::string& /*path*/) { return std::nullopt; }
    virtual void startDownloading(const std::string& /*path*/) {}
};

namespace SyncFreshness {

/// Asks for the latest version of the file unless this computer has it. Never fails.
void requestLatest(const std::string& path, CloudItems& items);

} // namespace SyncFreshness

} // namespace nimbrel
