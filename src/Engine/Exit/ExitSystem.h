#pragma once

#include "Engine/EngineContext.h"
#include "Engine/SystemSettings/SettingsNote.h"

namespace nimbrel {

struct ExitSession;

/// What the exit changes in the system's settings.
class ExitSystem {
public:
    explicit ExitSystem(EngineContext&) {}

    void applyExitSystem(ExitSession&) {}
    void reassertExitSystem(ExitSession&) {}
    /// Does not save the ledger.
    SettingsNotes restoreSystemSettings() { return {}; }
};

} // namespace nimbrel
