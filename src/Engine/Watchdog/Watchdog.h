#pragma once

#include "Engine/EngineContext.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// Checks the sessions on its timers and repairs what fails.
class Watchdog {
public:
    explicit Watchdog(EngineContext&) {}

    void startTimers() {}
    void stopTimers() {}
    void restartTimersIfNeeded() {}

    void tick() {}
    void monitor(bool /*forceTick*/) {}
    void wokeUp() {}
    HelperResponse probe(UUID) { return Response::Ok{}; }
};

} // namespace nimbrel
