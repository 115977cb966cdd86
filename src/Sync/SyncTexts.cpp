/*
 * Turns a sync phase into the status line, and builds the two texts that depend on data: the time
 * of the last agreement and the reason why the site cannot be reached.
 */
#include "Sync/SyncTexts.h"

#include "Base/Match.h"
#include "Localization/DatePattern.h"
#include "Sync/Service/SyncServerText.h"

namespace nimbrel {

// There is no catch-all lambda, so a phase added to SyncPhase will not compile until it has a text
// here. Off gives an empty line.
std::string ICloudSyncText::line(const SyncPhase& phase, Date now, const TimeZone& zone) {
    // clang-format off
    return match(phase,
        [](const SyncState::Offline& state) { return ServerSyncText::offline(state.reason); },
        [](const SyncState::Conflict& state) { return state.text; },
        [&](SyncState::Agreed state) { return agreed(state.at, now, zone); },
        [](SyncState::Off) { return std::string(); },
        [](SyncState::DriveOff) { return driveOff(); },
        [](SyncState::Downloading) { return downloading(); },
        [](SyncState::Unreadable) { return unreadable(); },
        [](SyncState::WaitingUpload) { return waiting(); },
        [](SyncState::SignedOut) { return SyncServerText::notSignedIn(); },
        [](SyncState::NeedsKey) { return ServerSyncText::needsKey(); },
        [](SyncState::WrongKey) { return ServerSyncText::wrongKey(); });
    // clang-format on
}

std::string ICloudSyncText::agreed(Date time, Date now, const TimeZone& zone) {
    CivilTime then = zone.civilTime(time);
    CivilTime today = zone.civilTime(now);
    std::string timeOfDay = formatDate(tr("HH:mm"), then);
    bool sameYear = then.year == today.year;
    // Compares calendar days in the given zone, not elapsed hours: 23:50 seen at 00:10 already
    // gets its date. The year is added only when it differs.
    if (sameYear && then.month == today.month && then.day == today.day) return tr("Сверено сегодня в %@", timeOfDay);
    return tr("Сверено %@ в %@", formatDate(sameYear ? tr("d MMMM") : tr("d MMMM yyyy"), then), timeOfDay);
}

std::string ServerSyncText::offline(std::string_view reason) {
    // The sentence puts its own full stop after the reason, so "timeout.." is cut to "timeout".
    std::string text = Text::trimBlanks(reason);
    while (text.ends_with('.')) text.pop_back();
    // Reached also by a reason made of blanks or dots alone.
    if (text.empty()) return tr("Сайт Davazura недоступен, сверка повторится позже");
    return tr("Сайт Davazura недоступен: %@. Сверка повторится позже", text);
}

} // namespace nimbrel
