#pragma once

#include <variant>

#include "Validation/ValidationIssue.h"

namespace nimbrel {

namespace Save {

/// Nothing was changed.
struct Invalid {
    ValidationIssues issues;
    bool operator==(const Invalid&) const = default;
};

struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};

struct Saved {
    bool operator==(const Saved&) const = default;
};

} // namespace Save

/// How saving a draft or a whole configuration ended.
using SaveOutcome = std::variant<Save::Invalid, Save::Failed, Save::Saved>;

inline bool isSaved(const SaveOutcome& outcome) {
    return std::holds_alternative<Save::Saved>(outcome);
}

} // namespace nimbrel
