#pragma once

#include <optional>

#include "Base/Clock.h"
#include "Platform/PowerNetworkEvents.h"

namespace nimbrel {

/// The wall clock runs while the machine sleeps and the uptime does not.
class SleepDetector {
public:
    static constexpr Seconds threshold = 10;

    /// Whether the machine slept since the previous readings.
    bool check(Date wall, Seconds uptime);

private:
    std::optional<Date> lastWall;
    Seconds lastUptime = 0;
};

/// Finds wakes by polling, and has no source of network changes.
class ClockWakeDetector : public PowerNetworkEvents {
public:
    explicit ClockWakeDetector(const Clock& source = Clock::system()) : clock(source) {}

    void start(Job /*onWake*/, Job /*onNetworkChange*/) override {}
    bool pollWake() override;
    std::string wakeMessage() const override;
    void stop() override {}

private:
    const Clock& clock;
    SleepDetector detector;
};

} // namespace nimbrel
