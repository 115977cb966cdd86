#pragma once

#include "Config/FortiConfImport.h"
#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"
#include "Validation/ValidationIssue.h"

namespace nimbrel {

/// An internal profile while it is edited: its lists are plain text that the user can paste into.
struct ProfileDraft {
    static ProfileDraft makeNew();
    static ProfileDraft imported(const FortiConfImport& file, std::string name);

    /// Without `secrets`, the empty password field stands for the stored password, which saving leaves alone.
    ProfileDraft(InternalProfile edited, const std::optional<InternalSecrets>& secrets, bool unsaved, bool inSync);

    /// Its addresses, domains and certificates are not read: the three texts stand for them.
    InternalProfile profile;
    std::string password;
    std::string addressesText;
    std::string domainsText;
    std::string trustedCertificatesText;
    bool secretsUnavailable;
    /// Not yet in the configuration.
    bool isNew;
    /// Whether the profile is to take part in settings sync.
    bool synced;

    /// The normalised profile that is saved.
    InternalProfile assembledProfile() const;
    /// Nothing when the stored secrets are to stay.
    std::optional<InternalSecrets> assembledSecrets() const;
    ValidationIssues validate(const NimbrelConfiguration& configuration) const;

    bool operator==(const ProfileDraft&) const = default;
};

} // namespace nimbrel
