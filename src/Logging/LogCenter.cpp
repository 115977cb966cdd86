/*
 * Routes log text to rotating files, masking secrets on the way. Connection text and a watchdog
 * record's result and action pass through redact before they are formatted and appended. The
 * secrets and the map of connection files each sit behind a lock of their own, and every file
 * locks its own writes.
 */
#include "Logging/LogCenter.h"

#include "Localization/L10n.h"

namespace nimbrel {

// The watchdog path is built from the member directory, which is declared earlier and so is
// already initialised.
LogCenter::LogCenter(std::string logDirectory, const Clock& source, TimeZone timeZone)
    : directory(std::move(logDirectory)), clock(source), zone(timeZone), watchdogFile(LogFiles::watchdog(directory)) {}

void LogCenter::setRedactions(const std::vector<std::string>& secrets) {
    constexpr std::size_t shortestMasked = 4;
    Secrets kept;
    for (const std::string& secret : secrets) {
        // Characters are counted rather than bytes: three Cyrillic letters take six bytes and are
        // still too short.
        const std::size_t characters = Text::characterCount(secret);
        if (characters >= shortestMasked) kept.emplace(characters, Secret{secret, Text::composed(secret)});
    }
    // The new set is complete before it is swapped in, so redact does not meet a half-filled one.
    redactions.set(std::move(kept));
}

void LogCenter::connection(const UUID& profileID, std::string_view text) {
    connectionFile(profileID).append(ConnectionLogLine::format(redact(text), clock.now(), zone));
}

void LogCenter::watchdog(WatchdogRecord record) {
    record.result = redact(record.result);
    record.action = redact(record.action);
    watchdogFile.append(record.line(zone));
}

void LogCenter::clear(const std::optional<UUID>& profileID) {
    (profileID ? connectionFile(*profileID) : watchdogFile).removeRotated();
}

std::string LogCenter::redact(std::string_view text) const {
    const std::string mask = tr("[скрыто]");
    std::string masked(text);
    for (const auto& [characters, secret] : redactions.value()) {
        // The secret may come back in another Unicode form. A line without one is left as it is.
        const std::string composed = Text::composed(masked);
        // Composed again for each secret, since an earlier turn may have changed the line.
        if (Text::contains(composed, secret.composed)) {
            masked = Text::replacing(composed, secret.composed, mask);
        } else {
            // The composed form is absent, so the secret is tried with the bytes it was given in.
            masked = Text::replacing(masked, secret.given, mask);
        }
    }
    return masked;
}

RotatingLogFile& LogCenter::connectionFile(const UUID& profileID) {
    // The file is used after this lock is released. That holds because a map does not move its
    // entries when others are inserted.
    return *connections.withLock([&](auto& files) {
        return &files.try_emplace(profileID, LogFiles::connection(profileID, directory)).first->second;
    });
}

} // namespace nimbrel
