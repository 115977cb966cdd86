#pragma once

#include "Presentation/ExitImport.h"
#include "Presentation/WizardSupport.h"

namespace nimbrel {

BOOST_DEFINE_ENUM_CLASS(ExitWizardRoute, undecided, imported, vps, manual)
/// `vpsGuide` is a side page of `vpsHave` and lies on no route.
BOOST_DEFINE_ENUM_CLASS(ExitWizardStep, start, vpsHave, vpsGuide, vpsServer, vpsRun, server, clientKey, tunnel,
                        nameCountry, review)

/// What the page edits.
FormFields fields(ExitWizardStep step);

/// The value behind the window that adds an exit. The window saves the draft and hands the outcome to `apply`.
class ExitWizardState : public WizardPages<ExitWizardStep> {
public:
    ExitWizardState(bool synced, const KeyGenerator& generateKey);

    ExitDraft draft;
    /// Why the last import failed.
    std::optional<std::string> importError;

    ExitWizardRoute route() const { return chosen; }
    /// The last import carried no private key, so the draft's was generated.
    bool importedWithoutKey() const { return keyWasGenerated; }
    /// The networks that the last import asked to keep away from the exit; only kept here.
    const std::vector<std::string>& directAdditions() const { return excludedRoutes; }

    /// The pages of the route, from `start` on.
    std::vector<ExitWizardStep> steps() const;
    /// Nothing at `start`, which is not counted.
    std::optional<int> stepNumber() const;
    int stepTotal() const;
    bool hasInput() const { return chosen != ExitWizardRoute::undecided; }
    std::string serverHost() const;

    void chooseManual() { choose(ExitWizardRoute::manual, ExitWizardStep::server); }
    void chooseVPS() { choose(ExitWizardRoute::vps, ExitWizardStep::vpsHave); }
    /// For a user who has a server already.
    void switchToVPS() { choose(ExitWizardRoute::vps, ExitWizardStep::vpsServer); }
    void go(ExitWizardStep to) { moveOnTo(to); }

    /// A text that cannot be imported changes `importError` alone.
    bool importText(std::string_view pasted, const KeyGenerator& generateKey);
    /// Checks the fields of this page only. True when the wizard moved on.
    bool advance(const NimbrelConfiguration& configuration, bool scriptFinished);
    void back();
    /// True when the exit was saved.
    bool apply(const SaveOutcome& outcome) { return takeOutcome(outcome, steps()); }

private:
    void choose(ExitWizardRoute way, ExitWizardStep first);
    std::optional<int> position(ExitWizardStep page) const;

    ExitWizardRoute chosen = ExitWizardRoute::undecided;
    bool keyWasGenerated = false;
    std::vector<std::string> excludedRoutes;
};

} // namespace nimbrel
