#include "Helper/HelperEnvironment.h"

namespace nimbrel {

EngineEnvironment makeHelperEnvironment(Executor& background, const EnginePaths& paths,
                                        ProtectionAcrossRestart protection,
                                        const std::shared_ptr<PrivilegedLauncherClient>& launcher) {
    return makeLinuxEnvironment(background, paths, protection, launcher);
}

HelperPools makeHelperPools() {
    return HelperPools::shared();
}

} // namespace nimbrel
