/*
 * Drives the pages for adding an exit. The chosen route determines the list of pages, and moving
 * forward or back means finding the current page in that list and taking its neighbour. An import
 * replaces the draft and jumps straight to naming it. The draft outlives a change of route.
 */
#include "Presentation/ExitWizardState.h"

#include <algorithm>

#include "Localization/L10n.h"

namespace nimbrel {

using enum ExitWizardStep;

FormFields fields(ExitWizardStep step) {
    switch (step) {
        case vpsServer: return {FormField::endpointHost, FormField::endpointPort};
        case server: return {FormField::endpointHost, FormField::endpointPort, FormField::serverPublicKey};
        case clientKey: return {FormField::privateKey, FormField::presharedKey};
        case tunnel: return {FormField::tunnelAddress, FormField::exitDNS};
        case nameCountry: return {FormField::name, FormField::countryCode};
        // The remaining pages edit no fields of the draft.
        default: return {};
    }
}

ExitWizardState::ExitWizardState(bool synced, const KeyGenerator& generateKey)
    : draft(ExitDraft::makeNew(generateKey())) {
    draft.synced = synced;
}

std::vector<ExitWizardStep> ExitWizardState::steps() const {
    switch (chosen) {
        case ExitWizardRoute::undecided: break;
        case ExitWizardRoute::imported: return {start, nameCountry, review};
        case ExitWizardRoute::vps: return {start, vpsHave, vpsServer, vpsRun, nameCountry, review};
        case ExitWizardRoute::manual: return {start, server, clientKey, tunnel, nameCountry, review};
    }
    return {start};
}

std::optional<int> ExitWizardState::position(ExitWizardStep page) const {
    auto pages = steps();
    auto found = std::ranges::find(pages, page);
    if (found == pages.end()) return std::nullopt;
    return static_cast<int>(found - pages.begin());
}

std::optional<int> ExitWizardState::stepNumber() const {
    if (step() == start) return std::nullopt;
    // `start` has index 0, so the index of a later page is already its number counted from 1. The
    // guide borrows the number of the page it belongs to.
    return position(step() == vpsGuide ? vpsHave : step());
}

int ExitWizardState::stepTotal() const {
    // Leaves out `start`: the VPS route has six pages and counts five. This is also the index of
    // the last page.
    return static_cast<int>(steps().size()) - 1;
}

std::string ExitWizardState::serverHost() const {
    return Text::trimWhitespace(draft.profile.endpointHost);
}

void ExitWizardState::choose(ExitWizardRoute way, ExitWizardStep first) {
    chosen = way;
    moveOnTo(first);
}

bool ExitWizardState::importText(std::string_view pasted, const KeyGenerator& generateKey) {
    ExitImport record;
    try {
        // Parsing goes into a local record first, so a failure leaves the draft and the route
        // untouched.
        record = ExitImport::parse(pasted);
    } catch (const ExitImport::ParseError& error) {
        importError = error.description();
        return false;
    }
    // A draft made from an import has sync off, so the wizard's current setting is carried over.
    bool synced = draft.synced;
    draft = record.makeDraft(std::nullopt, generateKey);
    draft.synced = synced;
    excludedRoutes = record.excludedRoutes;
    keyWasGenerated = !record.clientPrivateKey;
    importError.reset();
    choose(ExitWizardRoute::imported, nameCountry);
    return true;
}

bool ExitWizardState::advance(const NimbrelConfiguration& configuration, bool scriptFinished) {
    failure.reset();
    issues = issuesAt(draft.validate(configuration), fields(step()));
    if (step() == vpsRun && !scriptFinished)
        issues.push_back({FormField::endpointHost, tr("Сначала настройте сервер")});

    // The guide has no position and the last page has no successor, so neither moves on, even
    // without issues.
    auto at = position(step());
    if (!issues.empty() || !at || *at == stepTotal()) return false;
    moveOnTo(steps()[*at + 1]);
    return true;
}

void ExitWizardState::back() {
    // An empty optional compares less than 0, so pages off the route take the other branch
    // together with the first page.
    if (auto at = position(step()); at > 0) {
        stepBackTo(steps()[*at - 1]);
        // Cleared after the move, because the page list depends on the route. From then on
        // `hasInput()` is false.
        if (step() == start) chosen = ExitWizardRoute::undecided;
    } else {
        // The guide returns to its parent page; elsewhere the current page is passed again.
        stepBackTo(step() == vpsGuide ? vpsHave : step());
    }
}

} // namespace nimbrel
