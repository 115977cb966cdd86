#pragma once

#include "Engine/EngineContext.h"
#include "IPC/HelperResponse.h"
#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"

namespace nimbrel {

// The requests that bring a configuration. One that is invalid, or cannot be written, changes nothing.

/// Carries the sessions over, restarting only those whose connection changed, and starts what is on and idle.
HelperResponse applyConfiguration(EngineContext& engine, NimbrelConfiguration configuration);
/// For settings from sync: a live session keeps running on what it has, and is shown as stale.
HelperResponse stageRemote(EngineContext& engine, NimbrelConfiguration configuration, SecretsBundle secrets);
/// For an import: every session stops and nothing is on.
HelperResponse replaceAll(EngineContext& engine, NimbrelConfiguration configuration, SecretsBundle secrets);

} // namespace nimbrel
