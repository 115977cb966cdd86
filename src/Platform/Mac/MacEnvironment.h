#pragma once

#include "Platform/EngineEnvironment.h"
#include "Platform/Mac/SystemConfiguration.h"

namespace nimbrel {

/// Fills the members from `processInspector` to `connectionReset` that are empty with their macOS objects, which
/// share the environment's other services and copy its paths.
EngineEnvironment withMacDefaults(EngineEnvironment environment);

/// What the helper runs with on macOS.
EngineEnvironment makeMacEnvironment(const std::shared_ptr<SystemConfiguration>& system,
                                     std::shared_ptr<DNSForwarding> forwarder, Executor& background);

} // namespace nimbrel
