/*
 * Converts between editable text and a list of values with comments, writing one value per line,
 * so several values typed on one line come back split.
 */
#include "Presentation/DirectEntryText.h"

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel::DirectEntryText {

std::vector<DirectEntry> parse(std::string_view text) {
    std::vector<DirectEntry> entries;
    for (const std::string& line : Text::splitNonEmpty(text, Text::isLineBreak)) {
        std::size_t mark = line.find('#');
        // In "a.com, b.com # work" both values get the comment "work"; it is copied rather than
        // moved because later values need it.
        std::string comment = mark == std::string::npos ? "" : Text::trimBlanks(line.substr(mark + 1));
        for (std::string& value : ConfigurationValidator::splitEntries(line.substr(0, mark))) {
            entries.push_back({std::move(value), comment});
        }
    }
    return entries;
}

std::string render(const std::vector<DirectEntry>& entries) {
    auto line = [](const DirectEntry& entry) {
        return entry.comment.empty() ? entry.value : entry.value + "  # " + entry.comment;
    };
    return Text::join(mapped(entries, line), "\n");
}

} // namespace nimbrel::DirectEntryText
