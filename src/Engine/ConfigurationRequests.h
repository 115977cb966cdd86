#pragma once

#include <tl/expected.hpp>

#include "Engine/EngineContext.h"
#include "Engine/StoredState.h"
#include "IPC/HelperResponse.h"
#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"

namespace nimbrel {

// The requests that bring a configuration. One that is invalid, or cannot be written, changes nothing.

/// A configuration that a request brings, judged and worked out on the thread that asked: that depends on nothing but
/// the request, and for the largest takes most of a second that the engine's queue need not wait. Refused, it holds
/// the reply, which is given in its turn so that the answers keep their order.
using CheckedConfiguration = tl::expected<StoredState::Prepared, Response::Failure>;

// On any thread.
CheckedConfiguration checkApplied(NimbrelConfiguration configuration);
CheckedConfiguration checkStaged(NimbrelConfiguration configuration, const SecretsBundle& secrets);
CheckedConfiguration checkReplacement(NimbrelConfiguration configuration, const SecretsBundle& secrets);

/// Carries the sessions over, restarting only those whose connection changed, and starts what is on and idle.
HelperResponse applyConfiguration(EngineContext& engine, CheckedConfiguration checked);
/// For settings from sync: a live session keeps running on what it has, and is shown as stale.
HelperResponse stageRemote(EngineContext& engine, CheckedConfiguration checked, SecretsBundle secrets);
/// For an import: every session stops and nothing is on.
HelperResponse replaceAll(EngineContext& engine, CheckedConfiguration checked, SecretsBundle secrets);

} // namespace nimbrel
