#pragma once

#include <map>

#include "Base/Collections.h"
#include "Base/Text.h"

/// What the parsers of command output share.
namespace nimbrel::OutputLines {

/// The lines that are not empty, without their leading and trailing blanks.
inline std::vector<std::string> trimmed(std::string_view output) {
    return mapped(Text::splitNonEmpty(output, Text::isLineBreak), Text::trimBlanks);
}

/// The "key: value" pairs among the texts, split at the first colon. Of two with one key, the later wins.
inline std::map<std::string, std::string> fields(const std::vector<std::string>& texts) {
    std::map<std::string, std::string> found;
    for (std::string_view text : texts) {
        const std::size_t colon = text.find(':');
        if (colon != text.npos)
            found[Text::trimBlanks(text.substr(0, colon))] = Text::trimBlanks(text.substr(colon + 1));
    }
    return found;
}

inline std::optional<std::string> valueOf(const std::map<std::string, std::string>& pairs, const std::string& key) {
    const std::string* value = valueAt(pairs, key);
    return value ? std::optional(*value) : std::nullopt;
}

} // namespace nimbrel::OutputLines
