#pragma once

#include <algorithm>
#include <optional>

#include "Base/Date.h"

namespace nimbrel {

/// When the routes that another program took are put back: at once (once the kernel has fallen quiet), and then no more
/// often than a few times a second however often that program strikes, so that it is answered in a bounded effort and
/// never in a loop. A pass may come in the middle of the program's burst (a flush deletes the routes one after the
/// other, and what it deletes after the pass would otherwise wait its turn), so one more pass follows shortly for what
/// came during the first; after that, what comes waits for one pass together at the end of the turn. A pass that could
/// not put every route back is tried again soon, a few times: the program may be putting its own routes back meanwhile,
/// such as the link route that a gateway needs.
class RouteRepairPace {
public:
    /// A turn: at most two passes each.
    static constexpr Seconds spacing = 0.25;
    /// Between the first pass of a turn and the one for the rest of a burst.
    static constexpr Seconds burstGap = 0.02;
    static constexpr Seconds firstRetry = 0.02;
    /// The first pass of a turn waits until no loss has been heard for this long, and no longer than `longestWait`.
    static constexpr Seconds quietBeforePass = 0.005;
    static constexpr Seconds longestWait = 0.05;
    static constexpr int retries = 5;

    /// How long after `uptime` the pass for a loss heard then is to run; zero is at once.
    Seconds delayForLoss(Seconds uptime) const {
        if (!turnStarted || uptime - *turnStarted >= spacing) return 0;
        Seconds next = passesInTurn < 2 ? *lastPass + burstGap : *turnStarted + spacing;
        return std::max<Seconds>(0, next - uptime);
    }

    /// Notes a pass that ended at `uptime`. When some route could not be put back, gives how long until it is tried
    /// again; past the last retry, the watchdog's tick tries.
    std::optional<Seconds> passed(Seconds uptime, bool failures) {
        if (!turnStarted || uptime - *turnStarted >= spacing) {
            turnStarted = uptime;
            passesInTurn = 0;
        }
        ++passesInTurn;
        lastPass = uptime;
        if (!failures) {
            failedInARow = 0;
            return std::nullopt;
        }
        if (failedInARow == retries) return std::nullopt;
        return firstRetry * static_cast<Seconds>(1 << failedInARow++);
    }

private:
    std::optional<Seconds> turnStarted;
    std::optional<Seconds> lastPass;
    int passesInTurn = 0;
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
