#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Linux/SystemBus.h"

namespace nimbrel {

/// What systemd has queued for the unit that runs this process, asked over the bus.
class UnitJobs {
public:
    explicit UnitJobs(std::shared_ptr<SystemBus> bus = std::make_shared<SystemBus>()) : systemBus(std::move(bus)) {}

    /// The type of the job queued for this process's unit ("restart", "stop", …). None when no job is queued, and also
    /// when nobody can say: outside systemd, with no bus, or with a bus that does not answer within its time limit.
    std::optional<std::string> queuedJobType() const;
    /// Whether systemd is restarting this unit, and so starts the next helper once this one has ended: not a stop.
    bool restartIsQueued() const;

private:
    std::shared_ptr<SystemBus> systemBus;
};

} // namespace nimbrel
