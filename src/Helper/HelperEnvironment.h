#pragma once

#include "Helper/HelperPools.h"
#include "Platform/Linux/LinuxEnvironment.h"

namespace nimbrel {

/// The machine that the helper's engine runs on, as makeLinuxEnvironment makes it. The program is linked with one
/// maker of it: the product's, or that of a build with the tests, which can put the lab's objects in the place of
/// some of the machine's.
EngineEnvironment makeHelperEnvironment(Executor& background, const EnginePaths& paths,
                                        ProtectionAcrossRestart protection,
                                        const std::shared_ptr<PrivilegedLauncherClient>& launcher);

/// What the helper's clients fill, and how it is shared among them, made by the same maker: the product's shares it
/// by user.
HelperPools makeHelperPools();

} // namespace nimbrel
