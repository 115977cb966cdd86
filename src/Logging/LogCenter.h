#pragma once

#include <map>
#include <vector>

#include "Base/Clock.h"
#include "Base/LockedBox.h"
#include "Logging/LogLines.h"
#include "Logging/RotatingLogFile.h"

namespace nimbrel {

/// Writes the helper's logs, one for each profile and one for the watchdog, with the secrets masked. Callable from
/// any thread. The directory is the caller's to create.
class LogCenter {
public:
    explicit LogCenter(std::string logDirectory, const Clock& source = Clock::system(),
                       TimeZone timeZone = TimeZone::system());

    /// Replaces the secrets to mask. Those under four characters would riddle ordinary text, and are left out.
    void setRedactions(const std::vector<std::string>& secrets);

    void connection(const UUID& profileID, std::string_view text);
    void watchdog(WatchdogRecord record);
    /// Deletes the older generations of a profile's log, or without an id those of the watchdog's.
    void clear(const std::optional<UUID>& profileID);

    std::string redact(std::string_view text) const;

private:
    struct Secret {
        std::string given;
        std::string composed;
    };
    /// By their length in characters, longest first, so that one which holds another is not left half visible.
    using Secrets = std::multimap<std::size_t, Secret, std::greater<>>;

    RotatingLogFile& connectionFile(const UUID& profileID);

    const std::string directory;
    const Clock& clock;
    const TimeZone zone;
    RotatingLogFile watchdogFile;
    /// Entries are never removed.
    LockedBox<std::map<UUID, RotatingLogFile>> connections;
    LockedBox<Secrets> redactions;
};

} // namespace nimbrel
