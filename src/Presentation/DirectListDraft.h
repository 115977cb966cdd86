#pragma once

#include "Models/NimbrelConfiguration.h"
#include "Validation/ValidationIssue.h"

namespace nimbrel {

/// The flat direct list while it is edited, as two texts in the form of DirectEntryText.h.
struct DirectListDraft {
    using Comments = std::map<std::string, std::string>;

    explicit DirectListDraft(const DirectList& list, const Comments& comments = {});
    explicit DirectListDraft(const NimbrelConfiguration& configuration)
        : DirectListDraft(configuration.directList, configuration.direct.comments) {}

    std::string addressesText;
    std::string domainsText;

    /// The normalised list that is saved.
    DirectList assembled() const;
    /// Keyed by the lines of `assembled()`, so that the next draft finds each comment again.
    Comments assembledComments() const;
    ValidationIssues validate(const NimbrelConfiguration& configuration) const;

    bool operator==(const DirectListDraft&) const = default;
};

} // namespace nimbrel
