#pragma once

#include <functional>

#include "Base/Clock.h"

namespace nimbrel {

/// The one limit of a stop, well within systemd's own (the unit's TimeoutStopSec=), after which systemd would kill
/// the helper with nothing undone. The bus gets a part of it: a bus daemon that hangs cannot hold the rest, which is
/// the kernel's and never waits for another program.
namespace StopDeadline {

/// Of the whole stop, from its beginning.
constexpr Seconds stopTime = 25;
/// What every exchange on the bus, together, may take of it.
constexpr Seconds busTime = 12;

/// Starts the count, once: every exchange on the bus from now on ends within `busTime`, and `overdue` runs on a
/// thread of its own once `stopTime` has passed. It must end the process.
void begin(std::function<void()> overdue, Seconds stop = stopTime, Seconds bus = busTime);

} // namespace StopDeadline

} // namespace nimbrel
