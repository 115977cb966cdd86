#pragma once

#include "Base/Match.h"
#include "Base/Text.h"
#include "Validation/SaveOutcome.h"

namespace nimbrel {

using FormFields = std::vector<FormField>;

/// Whether an issue on `field` is shown at `place`: the field itself, or the list that it is a line of.
bool belongs(FormField field, FormField place);
ValidationIssues issuesAt(ValidationIssues issues, const FormFields& places);
std::vector<std::string> messagesForAny(const ValidationIssues& issues, const FormFields& places);

/// What an editor shows under its address text, and under its domain text.
std::vector<std::string> addressMessages(const ValidationIssues& issues);
std::vector<std::string> domainMessages(const ValidationIssues& issues);

/// The first step whose `fields(step)` own one of the issues.
template <class Steps>
std::optional<typename Steps::value_type> firstStep(const ValidationIssues& issues, const Steps& steps) {
    for (auto step : steps) {
        if (!issuesAt(issues, fields(step)).empty()) return step;
    }
    return std::nullopt;
}

/// What both wizards keep: the page, and what is wrong on it.
template <class Step>
class WizardPages {
public:
    ValidationIssues issues;
    /// A message that belongs to no field.
    std::optional<std::string> failure;
    /// The user's choice to connect after saving; only kept here.
    bool connectNow = true;

    Step step() const { return current; }
    /// The direction of the last change of page.
    bool movingForward() const { return forward; }
    std::vector<std::string> errors(const FormFields& places) const { return messagesForAny(issues, places); }

protected:
    void moveOnTo(Step next) {
        current = next;
        forward = true;
    }

    void stepBackTo(Step earlier) {
        issues.clear();
        failure.reset();
        current = earlier;
        forward = false;
    }

    /// A refused save leads to the first of `steps` that owns an issue. True when it was saved.
    template <class Steps>
    bool takeOutcome(const SaveOutcome& outcome, const Steps& steps) {
        failure.reset();
        match(
            outcome, [](Save::Saved) {}, [&](const Save::Failed& failed) { failure = failed.message; },
            [&](const Save::Invalid& invalid) {
                if (auto owner = firstStep(invalid.issues, steps)) {
                    stepBackTo(*owner);
                } else {
                    failure = Text::join(invalid.issues, "\n");
                }
                issues = invalid.issues;
            });
        return isSaved(outcome);
    }

private:
    Step current{};
    bool forward = true;
};

} // namespace nimbrel
