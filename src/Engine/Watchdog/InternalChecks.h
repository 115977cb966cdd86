#pragma once

#include "Engine/EngineContext.h"

namespace nimbrel {

struct Inspection;
struct InternalSession;

/// Logs a result for each check that is on, and starts at most one recovery.
void checkInternal(EngineContext& engine, InternalSession& session, const Inspection& found);
/// Returns at once. The result is judged by the next tick.
void startTCPProbe(EngineContext& engine, InternalSession& session);

} // namespace nimbrel
