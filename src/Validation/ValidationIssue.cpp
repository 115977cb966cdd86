#include "Validation/ValidationIssue.h"

namespace nimbrel {

std::vector<std::string> messages(const ValidationIssues& issues, FormField field) {
    std::vector<std::string> found;
    for (const ValidationIssue& issue : issues) {
        if (issue.field == field) found.push_back(issue.message);
    }
    return found;
}

std::optional<std::string> firstMessage(const ValidationIssues& issues, FormField field) {
    auto found = messages(issues, field);
    if (found.empty()) return std::nullopt;
    return found.front();
}

} // namespace nimbrel
