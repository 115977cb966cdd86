#pragma once

#include <vector>

#include "Logging/LogLines.h"

namespace nimbrel {

struct WatchdogFilter {
    std::optional<UUID> profileID;
    bool failuresOnly = false;
    /// When the user last cleared the view.
    std::optional<Date> clearedAt;

    bool matches(const WatchdogRecord& record) const;

    bool operator==(const WatchdogFilter&) const = default;
};

/// Reads the helper's logs for display, oldest line first. A file that cannot be read has no lines, and the cost does
/// not grow with the size of a log.
namespace LogReading {

inline constexpr std::size_t defaultLimit = 2000;
inline constexpr std::size_t defaultBytesPerFile = 1024 * 1024;

/// The lines that begin in the last `maxBytes` of the file.
std::vector<std::string> tail(const std::string& path, std::size_t maxBytes);
/// The newest lines of a log and of its first older generation.
std::vector<std::string> lines(const std::string& path, std::size_t limit = defaultLimit,
                               std::size_t maxBytesPerFile = defaultBytesPerFile);
/// Cheap, and changes whenever `lines` would give something new.
std::string signature(const std::string& path);

/// Looks at four times `limit` lines, so a strict filter may miss older records.
std::vector<WatchdogRecord> watchdogRecords(const std::string& directory, const WatchdogFilter& filter,
                                            std::size_t limit = defaultLimit, TimeZone zone = TimeZone::system());
/// From the first line that was written at or after `clearedAt`.
std::vector<ConnectionLogLine> connectionLines(UUID profileID, const std::string& directory,
                                               std::optional<Date> clearedAt, std::size_t limit = defaultLimit,
                                               TimeZone zone = TimeZone::system());

} // namespace LogReading
} // namespace nimbrel
