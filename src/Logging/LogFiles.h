#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/UUID.h"

/// The names and places of the logs.
namespace nimbrel::LogFiles {

inline constexpr std::int64_t maxBytes = 2 * 1024 * 1024;
/// Older generations that are kept; ".1" is the newest of them.
inline constexpr int rotatedCount = 4;

const std::string& macOSDirectory();
const std::string& linuxDirectory();
const std::string& windowsDirectory();
/// That of the platform which the program is built for.
const std::string& directory();

std::string watchdog(const std::string& logDirectory);
std::string connection(const UUID& profileID, const std::string& logDirectory);
std::string rotated(const std::string& path, int index);
/// Every file of a log, from the oldest to the current one.
std::vector<std::string> chain(const std::string& path);

} // namespace nimbrel::LogFiles
