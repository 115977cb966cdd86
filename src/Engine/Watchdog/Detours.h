#pragma once

#include "Engine/EngineContext.h"

namespace nimbrel {

/// Between the ticks: a rule of another program ahead of ours that sends a connected session's traffic past its
/// tunnel. The packet filter refuses that traffic, so nothing of it goes out; the session is shown as not connected
/// while the rule stands, and the watchdog log names the rule once.
void watchDetours(EngineContext& engine);

} // namespace nimbrel
