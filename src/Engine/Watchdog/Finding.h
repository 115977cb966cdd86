#pragma once

#include <optional>
#include <string>

#include "Models/Watchdog.h"

namespace nimbrel {

/// The outcome of one check, in the words of the log.
struct Finding {
    enum class Kind {
        passed,
        failed, ///< it has been put right already, or nothing would help
        needsRecovery,
        conflict, ///< another VPN is in the way
    };

    Kind kind;
    std::string result;
    /// Empty when nothing was done. A recovery tells its own.
    std::string action;
    /// In place of the recovery that the settings choose.
    std::optional<RecoveryAction> forcing;

    static Finding passed(std::string result) { return {Kind::passed, std::move(result)}; }
    static Finding failed(std::string result, std::string action = {}) {
        return {Kind::failed, std::move(result), std::move(action)};
    }
    static Finding needsRecovery(std::string result, std::optional<RecoveryAction> forcing = std::nullopt) {
        return {Kind::needsRecovery, std::move(result), {}, forcing};
    }
    static Finding conflict(std::string reason) { return {Kind::conflict, std::move(reason)}; }
};

/// Nothing when a check has nothing to say yet.
using Verdict = std::optional<Finding>;

} // namespace nimbrel
