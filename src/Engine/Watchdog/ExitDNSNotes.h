#pragma once

#include <cstdint>

#include "Base/Date.h"
#include "Base/UUID.h"
#include "Engine/EngineContext.h"

namespace nimbrel {

/// Tells of the relay's slow and failed queries, and of the exit's settings that could not be given back, at a pace
/// that floods no log.
class ExitDNSNotes {
public:
    explicit ExitDNSNotes(EngineContext& context) : engine(context) {}

    void noteExitDNS();
    /// While the exit is off and the system still carries some of its settings.
    void retryExitDNSRestore();

private:
    /// Lets something happen once in a period.
    struct Throttle {
        Seconds period;
        Date last = Date::distantPast();

        bool admits(Date now);
    };

    void summarize(UUID exitID);

    EngineContext& engine;
    Throttle queryLines{10};
    Throttle summaries{300};
    Throttle restores{30};
    // The relay's counters at the last summary.
    std::int64_t dnsSummarySlow = 0;
    std::int64_t dnsSummaryFailures = 0;
};

} // namespace nimbrel
