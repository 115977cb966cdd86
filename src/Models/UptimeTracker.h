#pragma once

#include "Base/Date.h"
#include "Models/ConnectionStatus.h"

namespace nimbrel {

/// Since when a connection has been up. A quick reconnect does not reset the time.
struct UptimeTracker {
    static constexpr Seconds gracePeriod = 15;

    std::optional<Date> connectedSince;
    std::optional<Date> interruptedAt;

    void markConnected(Date at);
    void markInterrupted(Date at);
    void reset() { *this = {}; }
    /// Nothing unless the status is `connected`.
    std::optional<Date> displayedSince(ConnectionStatus status) const;

    bool operator==(const UptimeTracker&) const = default;
};
BOOST_DESCRIBE_STRUCT(UptimeTracker, (), (connectedSince, interruptedAt))

} // namespace nimbrel
