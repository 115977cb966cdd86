#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Helper/ActingAs.h"
#include "Platform/EnginePaths.h"

namespace nimbrel {

/// Replaces the helper's programs with those of a signed bundle. Refusals are in plain Russian.
struct HelperUpdater {
    EnginePaths paths;
    /// The text of the client requirement, which a new bundle must satisfy too.
    std::string requirement;

    /// The refusal, after which the installed programs are as they were; nothing on success. The bundle is read with
    /// the rights of the client that asked, nothing standing for root's.
    [[nodiscard]] std::optional<std::string> install(const std::string& applicationPath,
                                                     const std::optional<FileIdentity>& client = std::nullopt) const;
    /// Only a copy that nobody but root can change is worth checking.
    [[nodiscard]] std::optional<std::string> validate(const std::string& stagedBundle) const;

    static std::optional<std::int64_t> installedBuild(const EnginePaths& paths);
};

} // namespace nimbrel
