#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include "Base/Date.h"

namespace nimbrel {

/// How many repairs of lost routes may follow at once, so that a program that keeps deleting our routes is not
/// answered in an endless loop: past the budget the repairs wait for the watchdog's tick.
class RouteRepairBudget {
public:
    static constexpr std::size_t repairsPerWindow = 10;
    static constexpr Seconds window = 10;

    enum class Verdict { repair, firstRefusal, refusal };

    /// Counts a repair that it allows. `uptime` never goes back.
    Verdict ask(Seconds uptime) {
        while (!recent.empty() && uptime - recent.front() >= window) recent.pop_front();
        if (recent.size() < repairsPerWindow) {
            recent.push_back(uptime);
            refusing = false;
            return Verdict::repair;
        }
        return std::exchange(refusing, true) ? Verdict::refusal : Verdict::firstRefusal;
    }

private:
    std::deque<Seconds> recent;
    bool refusing = false;
};

} // namespace nimbrel
