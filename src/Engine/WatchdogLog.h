#pragma once

#include <map>
#include <set>

#include "Base/Date.h"
#include "Base/UUID.h"
#include "Engine/EngineContext.h"
#include "Engine/LogVerdict.h"
#include "Engine/SystemSettings/SettingsNote.h"
#include "Models/CheckKind.h"

namespace nimbrel {

/// Writes the records of "watchdog.log". All texts come rendered.
class WatchdogLog {
public:
    explicit WatchdogLog(EngineContext& context) : engine(context) {}

    /// The result of a check. An outcome that stays the same is written once in five minutes, a change at once.
    void report(UUID id, ProfileKind kind, CheckKind check, LogVerdict verdict, const std::string& result,
                const std::string& action);

    /// An event, written every time. It has no profile when it concerns the helper itself.
    void record(std::optional<UUID> id, LogVerdict verdict, const std::string& check, const std::string& result,
                const std::string& action);
    /// One record for each note.
    void record(std::optional<UUID> id, const std::string& check, const SettingsNotes& notes,
                const std::string& action);
    /// A remark that every pass would repeat: each result is written once in a run.
    void recordOnce(LogVerdict verdict, const std::string& check, const std::string& result, const std::string& action);

private:
    struct CheckLogState {
        std::tuple<LogVerdict, std::string, std::string> signature;
        Date loggedAt;
    };

    EngineContext& engine;
    std::map<std::pair<UUID, CheckKind>, CheckLogState> checkLog;
    std::set<std::string> loggedNotes;
};

} // namespace nimbrel
