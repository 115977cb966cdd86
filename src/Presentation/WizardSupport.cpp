/*
 * Sorts validation issues by the place in a form that shows them: belongs decides for one issue,
 * issuesAt filters by it, and the message functions return the texts that remain.
 */
#include "Presentation/WizardSupport.h"

#include "Base/Collections.h"

namespace nimbrel {

// This works one way only: an address issue shows at the addresses list, but an issue on the whole
// list does not show at a single address.
bool belongs(FormField field, FormField place) {
    return field == place || (field.kind == FormField::address && place.kind == FormField::addresses) ||
           (field.kind == FormField::domain && place.kind == FormField::domains);
}

// With no places, no issue is kept.
ValidationIssues issuesAt(ValidationIssues issues, const FormFields& places) {
    return filtered(std::move(issues), [&](const ValidationIssue& issue) {
        return std::ranges::any_of(places, [&](FormField place) { return belongs(issue.field, place); });
    });
}

std::vector<std::string> messagesForAny(const ValidationIssues& issues, const FormFields& places) {
    return mapped(issuesAt(issues, places), &ValidationIssue::message);
}

std::vector<std::string> addressMessages(const ValidationIssues& issues) {
    return messagesForAny(issues, {FormField::addresses});
}

std::vector<std::string> domainMessages(const ValidationIssues& issues) {
    return messagesForAny(issues, {FormField::domains});
}

} // namespace nimbrel
