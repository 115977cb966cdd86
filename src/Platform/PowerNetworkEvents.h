#pragma once

#include <string>

#include <functional>

#include "Base/Queue.h"
#include "Platform/RouteLosses.h"

namespace nimbrel {

/// Reports changes of the network and wakes from sleep.
class PowerNetworkEvents {
public:
    virtual ~PowerNetworkEvents() = default;

    /// The callbacks arrive on a thread of the implementation, once for a burst of changes.
    virtual void start(Job onWake, Job onNetworkChange) = 0;
    using LossReport = std::function<void(RouteLosses)>;

    /// Called at once, on the same thread and once for a burst, when another program deletes a route of the
    /// helper's, puts its own in the place of a route, or takes a tunnel's link down. Which of those destinations
    /// are the helper's is for the engine to say. Given before `start`; a platform that cannot tell leaves it to the
    /// watchdog's checks.
    virtual void reportLostRoutes(LossReport /*onLoss*/) {}
    /// Whether the machine has slept since the previous poll.
    virtual bool pollWake() = 0;
    /// What the engine logs for a wake.
    virtual std::string wakeMessage() const = 0;
    virtual void stop() = 0;
};

} // namespace nimbrel
