/*
 * Converts an internal profile to editable text and back. The constructor joins each list into
 * text with one entry to a line, and assembledProfile splits and normalises the texts again.
 * validate checks that assembled result, so the fields are judged in the form in which they are
 * saved.
 */
#include "Presentation/ProfileDraft.h"

#include "Base/Text.h"
#include "Models/CertificateFingerprint.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {

ProfileDraft ProfileDraft::makeNew() {
    // An empty import supplies the defaults, so both kinds of new draft are built in one place.
    return imported({}, "");
}

ProfileDraft ProfileDraft::imported(const FortiConfImport& file, std::string name) {
    InternalProfile fresh{.id = UUID::random(),
                          .name = std::move(name),
                          .host = file.host,
                          .port = file.port,
                          .username = file.username,
                          .realm = file.realm,
                          .trustedCertificates = file.trustedCertificates};
    // Secrets are passed even when the password is empty, so a new draft never counts its secrets
    // as unavailable.
    return {std::move(fresh), InternalSecrets{file.password}, true, false};
}

// The texts are read from profile because edited has already been moved from. This relies on
// profile being declared before them in the struct.
ProfileDraft::ProfileDraft(InternalProfile edited, const std::optional<InternalSecrets>& secrets, bool unsaved,
                           bool inSync)
    : profile(std::move(edited)),
      password(secrets ? secrets->password : ""),
      addressesText(Text::join(profile.addresses, "\n")),
      domainsText(Text::join(profile.domains, "\n")),
      trustedCertificatesText(Text::join(profile.trustedCertificates, "\n")),
      secretsUnavailable(!secrets),
      isNew(unsaved),
      synced(inSync) {}

InternalProfile ProfileDraft::assembledProfile() const {
    InternalProfile assembled = profile;
    assembled.addresses = ConfigurationValidator::splitEntries(addressesText);
    assembled.domains = ConfigurationValidator::splitEntries(domainsText);
    assembled.trustedCertificates = CertificateFingerprint::normalizedList(trustedCertificatesText);
    return ConfigurationValidator::normalized(std::move(assembled));
}

std::optional<InternalSecrets> ProfileDraft::assembledSecrets() const {
    if (secretsUnavailable) return std::nullopt;
    return InternalSecrets{password};
}

ValidationIssues ProfileDraft::validate(const NimbrelConfiguration& configuration) const {
    // The empty secrets are only a filler when the stored ones are unavailable; the flag passed
    // along tells the validator so.
    return ConfigurationValidator::validate(assembledProfile(), assembledSecrets().value_or(InternalSecrets{}),
                                            secretsUnavailable, configuration);
}

} // namespace nimbrel
