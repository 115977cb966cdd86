/*
 * Drives the pages that add an internal connection: which fields a page edits, when it may be
 * left, and how the check of the gateway's certificate begins and settles. The pages share one
 * draft; moving on validates the whole draft but keeps only the issues of the current page. A
 * check has two halves: beginProbe records a target and returns a request that carries it, and
 * finishProbe brings that request back with the result. The two are matched by the target alone.
 */
#include "Presentation/InternalWizardState.h"

#include "Base/Collections.h"
#include "Localization/L10n.h"
#include "Models/CertificateFingerprint.h"

namespace nimbrel {

using enum InternalWizardStep;

FormFields fields(InternalWizardStep step) {
    switch (step) {
        case gateway: return {FormField::name, FormField::host, FormField::port};
        case certificate: return {FormField::trustedCertificates};
        case login: return {FormField::username, FormField::password, FormField::realm};
        case routes: return {FormField::addresses};
        case names: return {FormField::domains, FormField::dnsServer};
        default: return {};
    }
}

// The enum value serves as the page number: intro is 0 and has none, gateway is 1, and review is
// 6, the same as stepTotal.
std::optional<int> number(InternalWizardStep step) {
    if (step == intro) return std::nullopt;
    return static_cast<int>(step);
}

bool InternalWizardState::hasInput() const {
    const InternalProfile& profile = draft.profile;
    return step() != intro || !profile.name.empty() || !profile.host.empty() || !profile.username.empty() ||
           !draft.password.empty() || !draft.addressesText.empty() || !draft.domainsText.empty();
}

bool InternalWizardState::advance(const NimbrelConfiguration& configuration) {
    failure.reset();
    issues = issuesAt(draft.validate(configuration), fields(step()));
    // Domains alone would send nothing into the tunnel.
    if (step() == routes && issues.empty() && draft.assembledProfile().addresses.empty()) {
        issues.push_back(
            {FormField::addresses, tr("Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт")});
    }
    // Stopping at review, the last step, keeps the addition below inside the enum.
    if (!issues.empty() || step() == review) return false;
    moveOnTo(static_cast<InternalWizardStep>(static_cast<int>(step()) + 1));
    return true;
}

void InternalWizardState::back() {
    if (step() != intro) stepBackTo(static_cast<InternalWizardStep>(static_cast<int>(step()) - 1));
}

// A failed check settles the page only after a skip, and an unknown certificate only while its
// fingerprint is in the draft's text, so removing it there unsettles the page again.
bool InternalWizardState::certificateReady() const {
    return match(
        probeState, [](CertificateProbe::Idle) { return false; }, [](CertificateProbe::Checking) { return false; },
        [](CertificateProbe::Trusted) { return true; },
        [&](const CertificateProbe::Unknown& unknown) { return isPinned(unknown.fingerprint); },
        [&](const CertificateProbe::Failed&) { return skipped; });
}

bool InternalWizardState::isPinned(const std::string& fingerprint) const {
    return contains(CertificateFingerprint::normalizedList(draft.trustedCertificatesText), fingerprint);
}

std::optional<GatewayProbeRequest> InternalWizardState::beginProbe(bool force) {
    const InternalProfile& profile = draft.profile;
    std::string target = Text::lowercased(Text::trimBlanks(profile.host)) + ":" + std::to_string(profile.port);
    // The target is trimmed and lowercased, so "GW.Local " and "gw.local" on port 443 both give
    // "gw.local:443" and need one check.
    if (!force && target == probeTarget && !std::holds_alternative<CertificateProbe::Idle>(probeState))
        return std::nullopt;
    probeTarget = target;
    // A skip holds for one check only; if the new one fails too, it has to be skipped again.
    skipped = false;
    probeState = CertificateProbe::Checking{};
    return GatewayProbeRequest{profile.host, profile.port, target};
}

void InternalWizardState::finishProbe(GatewayCertificateProbeState result, const GatewayProbeRequest& request) {
    if (request.target == probeTarget) probeState = std::move(result);
}

void InternalWizardState::trust(const std::string& fingerprint) {
    // The whole text is rewritten as the normalised list, one entry to a line, and a fingerprint
    // already there is not added twice.
    auto pinned = CertificateFingerprint::normalizedList(draft.trustedCertificatesText);
    if (!contains(pinned, fingerprint)) pinned.push_back(fingerprint);
    draft.trustedCertificatesText = Text::join(pinned, "\n");
}

} // namespace nimbrel
