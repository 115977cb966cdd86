/*
 * Brings typed fingerprints to one form for storage and comparison, and spreads them out again for
 * display. A list is split first, then each piece is normalised, and only then are repeats
 * dropped, so that two spellings of one fingerprint count as the same.
 */
#include "Models/CertificateFingerprint.h"

#include "Base/Collections.h"
#include "Base/Text.h"

namespace nimbrel::CertificateFingerprint {
namespace {

// Knows lower-case letters only; normalized lowers the text before asking.
bool isHexDigit(char32_t scalar) {
    return std::u32string_view(U"0123456789abcdef０１２３４５６７８９ａｂｃｄｅｆ").find(scalar) !=
           std::u32string_view::npos;
}

bool separatesFingerprints(char32_t scalar) {
    return scalar == ',' || scalar == ';' || Text::isLineBreak(scalar);
}

} // namespace

std::optional<std::string> normalized(std::string_view text) {
    std::u32string digits = Text::scalars(Text::lowercased(text));
    std::erase_if(digits, [](char32_t scalar) { return scalar == ':' || Text::isWhitespace(scalar); });
    // The length is compared after colons and white space are gone, and counts scalars rather than
    // bytes.
    if (digits.size() != length || !std::ranges::all_of(digits, isHexDigit)) return std::nullopt;
    return Text::fromScalars(digits);
}

std::vector<std::string> normalizedList(std::string_view text) {
    return normalizedEntries(Text::splitNonEmpty(text, separatesFingerprints));
}

std::vector<std::string> normalizedEntries(const std::vector<std::string>& entries) {
    auto results =
        mapped(entries, [](const std::string& each) { return normalized(each).value_or(Text::trimBlanks(each)); });
    // Blank pieces, such as the one in "a, ,b", are trimmed to nothing and removed here.
    std::erase(results, "");
    return uniqued(results);
}

std::string display(std::string_view fingerprint) {
    auto characters = Text::characters(fingerprint);
    if (characters.size() != length) return std::string(fingerprint);
    std::string shown;
    for (std::size_t at = 0; at < length; ++at) {
        // A colon goes before every second digit except the first: 64 digits make 32 pairs and 31
        // colons.
        if (at > 0 && at % 2 == 0) shown += ':';
        shown += characters[at];
    }
    return Text::uppercased(shown);
}

} // namespace nimbrel::CertificateFingerprint
