/*
 * Builds the helper's path from the macOS bin directory and helperName.
 */
#include "IPC/HelperConstants.h"

#include "Platform/EnginePaths.h"

namespace nimbrel {

std::string HelperConstants::helperExecutable() {
    return EnginePaths::macOS().binDirectory + "/" + helperName;
}

} // namespace nimbrel
