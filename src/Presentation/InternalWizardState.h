#pragma once

#include "Presentation/GatewayCertificateProbe.h"
#include "Presentation/ProfileDraft.h"
#include "Presentation/WizardSupport.h"

namespace nimbrel {

BOOST_DEFINE_ENUM_CLASS(InternalWizardStep, intro, gateway, certificate, login, routes, names, review)

/// What the page edits.
FormFields fields(InternalWizardStep step);
/// Nothing for the introduction, which is not counted.
std::optional<int> number(InternalWizardStep step);

/// The value behind the window that adds an internal connection. The window saves the draft and hands the outcome to
/// `apply`.
class InternalWizardState : public WizardPages<InternalWizardStep> {
public:
    static constexpr int stepTotal = static_cast<int>(InternalWizardStep::review);

    explicit InternalWizardState(bool synced) { draft.synced = synced; }

    ProfileDraft draft = ProfileDraft::makeNew();

    /// Whether closing the window would lose anything.
    bool hasInput() const;
    /// Checks the fields of this page only. True when the wizard moved on.
    bool advance(const NimbrelConfiguration& configuration);
    void back();
    /// True when the connection was saved.
    bool apply(const SaveOutcome& outcome) { return takeOutcome(outcome, allCases<InternalWizardStep>()); }

    const GatewayCertificateProbeState& probe() const { return probeState; }
    bool probeSkipped() const { return skipped; }
    /// Whether the certificate page is settled.
    bool certificateReady() const;
    bool isPinned(const std::string& fingerprint) const;

    /// Nothing when a check of this gateway has run or is running, unless a new one is forced.
    std::optional<GatewayProbeRequest> beginProbe(bool force = false);
    /// An answer about an earlier gateway is dropped.
    void finishProbe(GatewayCertificateProbeState result, const GatewayProbeRequest& request);
    void trust(const std::string& fingerprint);
    /// Goes on after a check that failed.
    void skipProbe() { skipped = true; }

private:
    GatewayCertificateProbeState probeState;
    bool skipped = false;
    std::string probeTarget;
};

} // namespace nimbrel
