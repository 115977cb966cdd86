/*
 * Turns check outcomes and events into records of the log center, stamped with the scheduler's
 * time. Check reports first pass a filter kept for each pair of profile and check, remarks pass a
 * set of results already written, and events go straight to the common write. Nothing here empties
 * either memory.
 */
#include "Engine/WatchdogLog.h"

#include "Base/Collections.h"
#include "Engine/Scheduler.h"
#include "Engine/StoredState.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {

void WatchdogLog::report(UUID id, ProfileKind kind, CheckKind check, LogVerdict verdict, const std::string& result,
                         const std::string& action) {
    constexpr Seconds repeatInterval = 300;
    CheckLogState outcome{{verdict, result, action}, engine.scheduler.now()};
    const CheckLogState* last = valueAt(checkLog, std::pair(id, check));
    // A dropped repeat leaves the stored time alone, so the interval runs from the last written
    // record: written at 0 s, the same outcome is dropped at 240 s and written at 300 s.
    if (last && last->signature == outcome.signature && outcome.loggedAt - last->loggedAt < repeatInterval) return;
    checkLog.insert_or_assign({id, check}, std::move(outcome));
    record(id, verdict, engine.environment.texts.checkTitle(check, kind), result, action);
}

void WatchdogLog::record(std::optional<UUID> id, LogVerdict verdict, const std::string& check,
                         const std::string& result, const std::string& action) {
    auto name = id ? engine.state.configuration().displayName(*id) : std::nullopt;
    engine.logs.watchdog(
        {engine.scheduler.now(), verdict == LogVerdict::ok, id, name.value_or("—"), check, result, action});
}

void WatchdogLog::record(std::optional<UUID> id, const std::string& check, const SettingsNotes& notes,
                         const std::string& action) {
    for (const SettingsNote& note : notes) record(id, verdictOf(note.ok), check, note.text, action);
}

void WatchdogLog::recordOnce(LogVerdict verdict, const std::string& check, const std::string& result,
                             const std::string& action) {
    // The result alone is the key, so the same text under another check or verdict is dropped too.
    if (loggedNotes.insert(result).second) record(std::nullopt, verdict, check, result, action);
}

} // namespace nimbrel
