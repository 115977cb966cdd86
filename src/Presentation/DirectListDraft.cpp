/*
 * Keeps a direct list as two editable texts and builds the list and its comments back from them.
 * The constructor finds a comment by the exact text of its line, so comments must be filed under
 * the normalised spelling. Validation judges the assembled list, not the raw texts.
 */
#include "Presentation/DirectListDraft.h"

#include "Base/Collections.h"
#include "Presentation/DirectEntryText.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {
namespace {

std::string rendered(const std::vector<std::string>& lines, const DirectListDraft::Comments& comments) {
    return DirectEntryText::render(mapped(lines, [&](const std::string& line) {
        const std::string* comment = valueAt(comments, line);
        return DirectEntry{line, comment ? *comment : ""};
    }));
}

std::vector<std::string> values(std::string_view text) {
    return mapped(DirectEntryText::parse(text), &DirectEntry::value);
}

// Tries a network, then a domain name; a value that is neither keeps its typed text as key.
std::string commentKey(const std::string& value) {
    if (auto network = IPv4Network::parse(value)) return network->description();
    if (auto name = DomainName::fromUserInput(value)) return name->value();
    return value;
}

} // namespace

DirectListDraft::DirectListDraft(const DirectList& list, const Comments& comments)
    : addressesText(rendered(list.addresses, comments)), domainsText(rendered(list.domains, comments)) {}

DirectList DirectListDraft::assembled() const {
    return ConfigurationValidator::normalized(DirectList{values(addressesText), values(domainsText)});
}

DirectListDraft::Comments DirectListDraft::assembledComments() const {
    Comments comments;
    // The newline stops a comment on the last address from swallowing the first domain. If a key
    // occurs twice, the later non-empty comment wins.
    for (const DirectEntry& entry : DirectEntryText::parse(addressesText + "\n" + domainsText)) {
        if (!entry.comment.empty()) comments[commentKey(entry.value)] = entry.comment;
    }
    return comments;
}

ValidationIssues DirectListDraft::validate(const NimbrelConfiguration& configuration) const {
    return ConfigurationValidator::validate(assembled(), configuration);
}

} // namespace nimbrel
