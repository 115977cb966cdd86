/*
 * Gives the log directory of each platform and builds the file names inside a directory. The
 * watchdog has one log and each profile has its own, named by its id; older generations add a
 * number to the name of the current file.
 */
#include "Logging/LogFiles.h"

#include "Platform/EnginePaths.h"

namespace nimbrel::LogFiles {

const std::string& macOSDirectory() {
    return EnginePaths::macOS().logDirectory;
}

const std::string& linuxDirectory() {
    return EnginePaths::onLinux().logDirectory;
}

const std::string& windowsDirectory() {
    return EnginePaths::windows().logDirectory;
}

const std::string& directory() {
    return EnginePaths::platformDefault().logDirectory;
}

std::string watchdog(const std::string& logDirectory) {
    return logDirectory + "/watchdog.log";
}

std::string connection(const UUID& profileID, const std::string& logDirectory) {
    return logDirectory + "/connection-" + profileID.description() + ".log";
}

std::string rotated(const std::string& path, int index) {
    return path + "." + std::to_string(index);
}

// With rotatedCount at 4 this gives ".4", ".3", ".2", ".1" and then the path itself, so reading
// the files in turn keeps the lines in order of time. The names are listed whether or not the
// files exist.
std::vector<std::string> chain(const std::string& path) {
    std::vector<std::string> files;
    for (int index = rotatedCount; index >= 1; --index) files.push_back(rotated(path, index));
    files.push_back(path);
    return files;
}

} // namespace nimbrel::LogFiles
