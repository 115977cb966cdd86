#pragma once

#include "Engine/EngineContext.h"

namespace nimbrel {

struct ExitSession;
struct Inspection;

/// Stops the exit when another VPN has taken all traffic. Otherwise logs a result for each check that is on, starts
/// at most one recovery, and starts the measurements that are due.
void checkExit(EngineContext& engine, ExitSession& session, const Inspection& found);
/// Between the ticks, whatever their period: a connected exit that has carried nothing back for 20 s while something
/// went in is reconnected, whatever the age of its handshakes.
void watchExitTraffic(EngineContext& engine);

} // namespace nimbrel
