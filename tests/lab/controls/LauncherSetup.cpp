#include <cstdlib>
#include <string_view>

#include "Helper/LauncherSetup.h"

namespace nimbrel {

PrivilegedLauncher::Setup makeLauncherSetup(const EnginePaths& paths) {
    PrivilegedLauncher::Setup setup = PrivilegedLauncher::helpersSetup(paths);
    // As the programs ran before they were confined: root, in the unit's own pid namespace, /run and folders.
    const char* unconfined = std::getenv("NIMBREL_TEST_PROGRAMS_UNCONFINED");
    if (unconfined && std::string_view(unconfined) == "1") setup.confinement.enabled = false;
    return setup;
}

} // namespace nimbrel
