#pragma once

#include "Models/Watchdog.h"

namespace nimbrel {

/// Every text that names the privileged component, the store of secrets, the machine or one of its tools, in the
/// words of one platform and in the current language.
struct PlatformTexts {
    enum class Flavor { macOS, linux, windows, iOS };
    BOOST_DESCRIBE_NESTED_ENUM(Flavor, macOS, linux, windows, iOS)

    /// Two fields of a watchdog log record.
    struct Record {
        std::string result;
        std::string action;
    };

    static const PlatformTexts macOS;
    static const PlatformTexts linux;
    static const PlatformTexts windows;
    static const PlatformTexts iOS;

    Flavor flavor = Flavor::macOS;

    bool isMac() const { return flavor == Flavor::macOS; }

    // What the application says.
    std::string helperNoAnswer(std::string_view detail) const;
    std::string helperWrongReply() const;
    std::string helperIncompatible(std::string_view version) const;
    std::string helperRejectedConfiguration(std::string_view detail) const;
    std::string helperRejectedSecrets(std::string_view detail) const;
    std::string keychainUnavailable() const;
    std::string helperNoFingerprint() const;
    std::string helperRejectedSecret(std::string_view detail) const;
    std::string savedButRejected(std::string_view detail) const;
    std::string savedHelperSilent() const;
    std::string exportIncomplete() const;
    std::string importHelperDown() const;
    std::string importRejected(std::string_view detail) const;
    std::string importNoAnswer(std::string_view detail) const;
    std::string importAcceptedBut() const;
    std::string secretsReadFailed(std::string_view detail) const;
    std::string secretsWriteFailed(std::string_view detail) const;
    std::string exitKeysUnavailable() const;

    // What the engine says.
    std::string missingPasswordDetail() const;
    Record missingPasswordRecord() const;
    std::string missingKeyDetail() const;
    Record missingKeyRecord() const;
    std::string helperDidNotStart(std::string_view problem) const;
    std::string serviceCheckName() const;
    std::string ownComputerAddress() const;
    std::string sessionAddressChanged(std::string_view opened, std::string_view now, std::string_view interface) const;
    std::string exitTunnelPlaceholder() const;
    std::string routeLookupFailed() const;

    // Setting up an exit server.
    std::string serverScriptRerunNote() const;
    std::string serverScriptTunnelAddressNote() const;
    std::string serverScriptTunnelLabel() const;
    std::string exitNeedsVPS() const;
    std::string exitMaskHint() const;

    // The watchdog.
    std::string checkTitle(CheckKind check, ProfileKind kind) const;
    /// What a failure of the check means.
    std::string checkFailure(CheckKind check, ProfileKind kind) const;
    /// What the watchdog does when the check fails.
    std::string checkAction(CheckKind check) const;
    std::string recoveryDetails(RecoveryAction action) const;

    bool operator==(const PlatformTexts&) const = default;
};

inline constexpr PlatformTexts PlatformTexts::macOS{Flavor::macOS};
inline constexpr PlatformTexts PlatformTexts::linux{Flavor::linux};
inline constexpr PlatformTexts PlatformTexts::windows{Flavor::windows};
inline constexpr PlatformTexts PlatformTexts::iOS{Flavor::iOS};

} // namespace nimbrel
