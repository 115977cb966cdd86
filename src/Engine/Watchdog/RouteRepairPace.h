#pragma once

#include <algorithm>
#include <optional>

#include "Base/Date.h"

namespace nimbrel {

/// When the routes that another program took are put back: at once, and then no more often than a few times a second
/// however often that program strikes, so that it is answered in a bounded effort and never in a loop. What it takes
/// meanwhile waits for one pass together. A pass that could not put every route back is tried again soon, a few
/// times: the program may be putting its own routes back meanwhile, such as the link route that a gateway needs.
class RouteRepairPace {
public:
    static constexpr Seconds spacing = 0.25;
    static constexpr Seconds firstRetry = 0.02;
    static constexpr int retries = 5;

    /// How long after `uptime` the pass for a loss heard then is to run; zero is at once.
    Seconds delayForLoss(Seconds uptime) const {
        return lastPass ? std::max<Seconds>(0, *lastPass + spacing - uptime) : 0;
    }

    /// Notes a pass that ended at `uptime`. When some route could not be put back, gives how long until it is tried
    /// again; past the last retry, the watchdog's tick tries.
    std::optional<Seconds> passed(Seconds uptime, bool failures) {
        lastPass = uptime;
        if (!failures) {
            failedInARow = 0;
            return std::nullopt;
        }
        if (failedInARow == retries) return std::nullopt;
        return firstRetry * static_cast<Seconds>(1 << failedInARow++);
    }

private:
    std::optional<Seconds> lastPass;
    int failedInARow = 0;
};

/// Losses that follow one another more closely than `quiet` are one episode, which the watchdog log tells of once.
class RouteLossEpisode {
public:
    static constexpr Seconds quiet = 10;

    /// Whether a loss heard at `uptime` begins an episode.
    bool begins(Seconds uptime) {
        bool first = !lastLoss || uptime - *lastLoss >= quiet;
        lastLoss = uptime;
        return first;
    }

private:
    std::optional<Seconds> lastLoss;
};

} // namespace nimbrel
