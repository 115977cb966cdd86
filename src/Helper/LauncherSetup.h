#pragma once

#include "Platform/Linux/PrivilegedLauncher.h"

namespace nimbrel {

/// What the launcher's program forks the launcher with. It is linked with one maker of it, as the helper is with one
/// of its machine: the product's confines every tunnel program, and the lab's can start them as they ran before.
PrivilegedLauncher::Setup makeLauncherSetup(const EnginePaths& paths);

} // namespace nimbrel
