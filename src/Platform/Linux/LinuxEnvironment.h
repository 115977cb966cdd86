#pragma once

#include "Platform/EngineEnvironment.h"

namespace nimbrel {

/// The real machine. Making it changes nothing there.
EngineEnvironment makeLinuxEnvironment(Executor& background, const EnginePaths& paths = EnginePaths::onLinux());

} // namespace nimbrel
