/*
 * Supplies wall-clock and steady time in seconds, and turns a Deadline's fixed end into the time
 * still left. Each query reads the clock anew, so successive waits share one limit.
 */
#include "Base/Clock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace nimbrel {
namespace {

template <class Source>
Seconds read() {
    return std::chrono::duration<Seconds>(Source::now().time_since_epoch()).count();
}

class SystemClock final : public Clock {
public:
    Date now() const override { return {read<std::chrono::system_clock>()}; }
    Seconds uptime() const override { return read<std::chrono::steady_clock>(); }
};

} // namespace

const Clock& Clock::system() {
    // Never destroyed: threads may still read it while the process exits.
    static const Clock* const clock = new SystemClock;
    return *clock;
}

Seconds Deadline::remaining() const {
    return std::max(0.0, end - Clock::system().uptime());
}

int Deadline::remainingMilliseconds() const {
    // Rounding up turns 0.4 ms into 1, since 0 would make poll() return at once; very long limits
    // stop at INT_MAX.
    return static_cast<int>(std::min<double>(std::ceil(remaining() * 1000), INT_MAX));
}

} // namespace nimbrel
