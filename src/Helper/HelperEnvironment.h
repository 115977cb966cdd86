#pragma once

#include "Platform/EngineEnvironment.h"

namespace nimbrel {

/// The machine's own services together with the tunnel back ends and the DNS forwarder. Starts none of them.
EngineEnvironment makeHelperEnvironment(const EnginePaths& paths, Executor& background);

} // namespace nimbrel
