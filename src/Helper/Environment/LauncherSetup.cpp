#include "Helper/LauncherSetup.h"

namespace nimbrel {

PrivilegedLauncher::Setup makeLauncherSetup(const EnginePaths& paths) {
    return PrivilegedLauncher::helpersSetup(paths);
}

} // namespace nimbrel
