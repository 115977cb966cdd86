#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "IPC/HelperConstants.h"
#include "Platform/EnginePaths.h"

/// The texts with which the macOS application installs and removes the helper as root. Nothing here runs anything.
namespace nimbrel::HelperInstallation {

inline constexpr const char* appBundleIdentifier = "com.nimbrel.app";
/// The line that the uninstall script prints when it had to leave the ledger behind.
inline constexpr const char* networkNotRestoredMarker = "nimbrel-network-not-restored";

std::string installerFile(const EnginePaths& paths);
std::string stderrLog(const EnginePaths& paths);

struct Binary {
    /// In the bin directory.
    std::string name;
    /// 64 lower-case hexadecimal digits.
    std::string sha256;
    bool operator==(const Binary&) const = default;
};

struct Package {
    std::string sourceDirectory;
    std::vector<Binary> binaries;
    std::string clientRequirement;
    std::optional<std::int64_t> build;
    /// When given, the programs come from a root-only copy of this bundle that has passed the signature check, and
    /// not from `sourceDirectory`.
    std::optional<std::string> appBundle;
    /// The id of the user who installs.
    std::optional<std::int64_t> installer;
};

class ScriptError : public std::runtime_error {
public:
    enum class Kind { badBinaryName, badChecksum, emptyRequirement, badAppPath };

    explicit ScriptError(Kind fault, const std::string& nameOrPath = {});

    Kind kind;
    std::string subject;
};

/// Stages everything first, so that a failure before the last moves leaves an installed helper as it was. Throws
/// ScriptError.
std::string installScript(const Package& package, const EnginePaths& paths,
                          const std::string& plistPath = HelperConstants::launchDaemonPlist);
std::string uninstallScript(const EnginePaths& paths,
                            const std::string& plistPath = HelperConstants::launchDaemonPlist);
std::string launchDaemonPlist(const EnginePaths& paths);

/// Runs the script with administrator privileges. The script stands in it only as base64.
std::string appleScript(std::string_view shell, std::string_view prompt);

struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};

/// The user cancelled the password prompt.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};

using Failure = std::variant<Failed, Cancelled>;

Failure interpret(std::string_view osascriptError);

/// One word of the shell, whatever the text holds.
std::string shellQuoted(std::string_view text);
/// For use between double quotes: nothing expands but "$1" and its like.
std::string shellMessage(std::string_view text);

} // namespace nimbrel::HelperInstallation
