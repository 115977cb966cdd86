#pragma once

#include <functional>

#include "Base/Clock.h"

namespace nimbrel {

/// The one limit of a stop, well within systemd's own (the unit's TimeoutStopSec=), after which systemd would kill
/// the helper with nothing undone. The bus gets a part of it, and only once the kernel's part is undone: a bus daemon
/// that hangs can neither hold the rest, which is the kernel's and never waits for another program, nor keep the
/// engine busy before the stop's turn.
namespace StopDeadline {

/// Of the whole stop, from its beginning.
constexpr Seconds stopTime = 25;
/// What every exchange on the bus, together, may take of it, counted from the beginning too.
constexpr Seconds busTime = 12;

/// Starts the count, once: every exchange on the bus gives up at once, those under way too, until
/// `kernelPartUndone`, and `overdue` runs on a thread of its own once `stop` has passed. It must end the process.
void begin(std::function<void()> overdue, Seconds stop = stopTime, Seconds bus = busTime);
/// From now on every exchange on the bus ends within `busTime` of the stop's beginning.
void kernelPartUndone();

} // namespace StopDeadline

} // namespace nimbrel
