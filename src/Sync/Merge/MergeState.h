#pragma once

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Models/SecretsBundle.h"
#include "Sync/Merge/Stamps.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {

/// The working copy of one merge. Each record is merged into what the records before it have left.
struct MergeState {
    NimbrelConfiguration configuration;
    SecretsBundle secrets;
    StampAuthor author;
};

template <class Record>
struct MergeOutcome {
    /// What goes into the new document.
    Record record;
    /// The record is this computer's version, not the document's.
    bool changed = false;
    /// Why the document's version was not taken over.
    std::optional<std::string> conflict;
};

inline std::optional<std::string> conflictText(const ValidationIssues& issues) {
    if (issues.empty()) return std::nullopt;
    return Text::join(mapped(issues, &ValidationIssue::message), "\n");
}

} // namespace nimbrel
