#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Base/Clock.h"
#include "Platform/Linux/SystemBus.h"

namespace nimbrel {

/// What systemd has queued for the unit that runs this process, asked over the bus.
class UnitJobs {
public:
    /// For the whole question, connection and three calls together. systemd answers them in milliseconds, also while
    /// it carries out the restart that it is asked about, so a loaded machine's delays fit many times over. A bus or
    /// a systemd that hangs then holds a stop for at most this long each time it is asked (at the signal, and after
    /// a restart's hand-over), and not for sd-bus's 90 s: that is the unit's whole stop timeout, after which systemd
    /// kills the helper before it has undone anything. A stop must always leave the machine as it was; a restart taken
    /// for a stop only undoes what the next start would have held.
    static constexpr Seconds answerTime = 2;

    explicit UnitJobs(std::shared_ptr<SystemBus> bus = std::make_shared<SystemBus>()) : systemBus(std::move(bus)) {}

    /// The type of the job queued for this process's unit ("restart", "stop", …). None when no job is queued, and also
    /// when nobody can say: outside systemd, with no bus, or with a bus that does not answer within `answerTime`.
    std::optional<std::string> queuedJobType() const;
    /// Whether systemd is restarting this unit, and so starts the next helper once this one has ended: not a stop.
    bool restartIsQueued() const;

private:
    std::shared_ptr<SystemBus> systemBus;
};

} // namespace nimbrel
