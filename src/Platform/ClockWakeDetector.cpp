/*
 * Reports a sleep when wall time outgrows uptime between two polls.
 */
#include "Platform/ClockWakeDetector.h"

#include "Localization/L10n.h"

namespace nimbrel {

bool SleepDetector::check(Date wall, Seconds uptime) {
    // 60 s of wall time against 45 of uptime leaves 15, above 10; the first call yields false.
    const bool slept = lastWall && (wall - *lastWall) - (uptime - lastUptime) > threshold;
    lastWall = wall;
    lastUptime = uptime;
    return slept;
}

bool ClockWakeDetector::pollWake() {
    const Date wall = clock.now();
    return detector.check(wall, clock.uptime());
}

std::string ClockWakeDetector::wakeMessage() const {
    return tr("Mac проснулся");
}

} // namespace nimbrel
