#pragma once

#include "Config/WireGuardServerScript.h"
#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"
#include "Validation/ValidationIssue.h"

namespace nimbrel {

/// An exit while it is edited, with its keys and its DNS servers as typed text.
struct ExitDraft {
    /// What a run of the server's set-up script changed in the draft.
    struct ScriptApplication {
        bool addressChanged = false;
        bool serverKeyChanged = false;
        bool hostFilled = false;
        /// `vpsMask` was set.
        bool maskRecorded = false;
        /// The exit's own `mask` followed the server's.
        bool maskAdopted = false;
        bool portAdopted = false;

        bool operator==(const ScriptApplication&) const = default;
    };

    static ExitDraft makeNew(std::string key);

    /// Without `secrets`, the empty key fields stand for the stored keys, which saving leaves alone.
    ExitDraft(ExitProfile edited, const std::optional<ExitSecrets>& secrets, bool unsaved, bool inSync);

    /// Its DNS servers are not read: `dnsText` stands for them.
    ExitProfile profile;
    std::string privateKey;
    std::string presharedKey;
    std::string dnsText;
    bool secretsUnavailable;
    /// Not yet in the configuration.
    bool isNew;
    /// Whether the exit is to take part in settings sync.
    bool synced;

    /// The normalised exit that is saved.
    ExitProfile assembledProfile() const;
    /// Nothing when the stored secrets are to stay.
    std::optional<ExitSecrets> assembledSecrets() const;
    ValidationIssues validate(const NimbrelConfiguration& configuration) const;

    /// A stored exit for which this computer is known to have no key, as when it came from another one.
    bool lacksOwnKey() const;
    /// A failed run gives its tunnel address only. An exit that points at another host than the script ran on keeps
    /// its server key, its mask and its port.
    ScriptApplication apply(const WireGuardServerScript::Result& result, std::string_view scriptHost, bool succeeded);

    bool operator==(const ExitDraft&) const = default;
};

/// Asks the user to run the server's set-up script again.
namespace ExitServerText {

std::string scriptOutdated();
std::string maskChanged();
/// The label of the control that confirms a run by hand.
std::string alreadyDone();
/// Nothing while the server is known to run the exit's masking mode.
std::optional<std::string> note(const ExitProfile& exit);

} // namespace ExitServerText
} // namespace nimbrel
