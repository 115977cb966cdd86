/*
 * Sorts log lines into colour classes by the words in them, where the first match wins: our own
 * prefix, then an error word, then a warning word.
 */
#include "Presentation/LogLineStyle.h"

#include <algorithm>

#include "Localization/L10n.h"

namespace nimbrel {
namespace {

/// Our own word in every language, and those of the programs that we run.
std::set<std::string> markers(std::string_view russian, std::set<std::string> words) {
    for (const std::string& variant : L10n::variants(russian)) words.insert(Text::lowercased(variant));
    return words;
}

} // namespace

LogLineStyle classifyLogLine(std::string_view text) {
    // The three lists are built on the first call and kept for later lines.
    static const auto brandPrefixes = L10n::variants("Vodevov:");
    static const auto errorWords = markers("ошибка", {"auth_failed", "error"});
    static const auto warningWords = markers("предупреждение", {"warning"});

    if (std::ranges::any_of(brandPrefixes, [&](const std::string& prefix) { return text.starts_with(prefix); })) {
        return LogLineStyle::brand;
    }
    // The markers are lowercase too, so "ERROR" matches; the brand prefix above is compared with
    // its case intact.
    std::string lowered = Text::lowercased(text);
    auto occurs = [&](const std::string& word) { return Text::contains(lowered, word); };
    if (std::ranges::any_of(errorWords, occurs)) return LogLineStyle::error;
    return std::ranges::any_of(warningWords, occurs) ? LogLineStyle::warning : LogLineStyle::plain;
}

} // namespace nimbrel
