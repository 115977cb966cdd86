#pragma once

#include "Engine/EngineContext.h"

namespace nimbrel {

struct ExitSession;

/// Starts and stops the exit.
class ExitLifecycle {
public:
    explicit ExitLifecycle(EngineContext&) {}

    void startExit(ExitSession&) {}
    /// Also drops the record from the table.
    void stopExit(ExitSession&) {}
    void hardRestartExit(ExitSession&) {}
};

} // namespace nimbrel
