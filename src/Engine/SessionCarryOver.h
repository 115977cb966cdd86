#pragma once

#include <string>

#include "Engine/EngineContext.h"

namespace nimbrel {

struct ExitSession;
struct InternalSession;

/// Gives a session its profile of the new configuration, with as little disturbance as the change allows.
void carryOver(EngineContext& engine, InternalSession& session, bool pauseDropped);
void carryOver(EngineContext& engine, ExitSession& session);

/// Restarts a session on its changed settings and logs why. One that is idle, paused or failed for good is left.
void restartFor(EngineContext& engine, InternalSession& session, const std::string& change);
void restartFor(EngineContext& engine, ExitSession& session, const std::string& change);

} // namespace nimbrel
