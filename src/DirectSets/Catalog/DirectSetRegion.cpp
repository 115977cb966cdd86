/*
 * Finds a two-letter region code in locale-like identifiers: it cuts the text at '@', splits the
 * front part at separators and scans the pieces from the end, leaving the first one out.
 */
#include "DirectSets/Catalog/DirectSetRegion.h"

#include "Base/Text.h"

namespace nimbrel::DirectSetRegion {
namespace {

bool isCapital(char32_t scalar) {
    return scalar >= 'A' && scalar <= 'Z';
}

bool isSeparator(char32_t scalar) {
    return scalar == '_' || scalar == '-' || scalar == '.';
}

} // namespace

std::optional<std::string> region(std::string_view identifier) {
    auto parts = Text::splitNonEmpty(identifier, '@');
    if (parts.empty()) return std::nullopt;
    // The first piece is the language.
    for (auto pieces = Text::splitNonEmpty(parts.front(), isSeparator); pieces.size() > 1; pieces.pop_back()) {
        // For "ru_RU.UTF-8" the pieces "8" and "UTF" fail the length test, then "RU" is returned.
        if (pieces.back().size() == 2 && Text::consistsOf(pieces.back(), isCapital)) return pieces.back();
    }
    return std::nullopt;
}

std::string current(std::string_view locale, const std::vector<std::string>& preferredLanguages) {
    if (auto found = region(locale)) return *found;
    for (const std::string& language : preferredLanguages) {
        if (auto found = region(language)) return *found;
    }
    return {};
}

} // namespace nimbrel::DirectSetRegion
