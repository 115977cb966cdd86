#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Unicode operations on UTF-8 text. Bytes that are no UTF-8 read as U+FFFD and never make one of them fail.
namespace nimbrel::Text {

bool isValidUTF8(std::string_view text);
/// The text with every invalid sequence replaced by U+FFFD.
std::string repaired(std::string_view text);
std::u32string scalars(std::string_view text);
std::string fromScalars(std::u32string_view scalars);

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
/// NFC. For comparing names only: stored text and secrets are never normalised.
std::string composed(std::string_view text);

/// The characters that a reader sees (grapheme clusters), as views into `text`.
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);
/// The first `count` characters.
std::string prefix(std::string_view text, std::size_t count);

/// A space separator or the tab.
bool isBlank(char32_t scalar);
/// LF, VT, FF, CR, NEL, and the line and paragraph separators.
bool isLineBreak(char32_t scalar);
/// A blank or a line break.
bool isWhitespace(char32_t scalar);
/// The categories Cc and Cf.
bool isControl(char32_t scalar);
bool isLetter(char32_t scalar);
/// A digit or numeral of any script.
bool isNumeric(char32_t scalar);
constexpr bool isASCIIDigit(char32_t scalar) {
    return scalar >= '0' && scalar <= '9';
}

using ScalarTest = bool (*)(char32_t);
bool containsAny(std::string_view text, ScalarTest test);
/// True for the empty text.
bool consistsOf(std::string_view text, ScalarTest test);

std::string trimBlanks(std::string_view text);
std::string trimWhitespace(std::string_view text);

/// Splits at every separator and keeps empty pieces, so there is always at least one.
std::vector<std::string> split(std::string_view text, char separator);
std::vector<std::string> splitNonEmpty(std::string_view text, char separator);
std::vector<std::string> splitNonEmpty(std::string_view text, ScalarTest isSeparator);

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
std::string replacing(std::string_view text, std::string_view target, std::string_view replacement);

/// An optional sign and ASCII digits, nothing else; nothing when the value does not fit.
std::optional<std::int64_t> parseInteger(std::string_view text);
/// A finite decimal number, whatever the locale.
std::optional<double> parseDouble(std::string_view text);

/// A value that prints itself.
template <class T>
concept Describable = requires(const T& value) { std::string(value.description()); };

/// Joins texts, or the descriptions of values.
template <class Range = std::vector<std::string>>
std::string join(const Range& items, std::string_view separator) {
    std::string joined;
    std::string_view gap;
    for (const auto& item : items) {
        joined += gap;
        if constexpr (Describable<decltype(item)>) {
            joined += item.description();
        } else {
            joined += item;
        }
        gap = separator;
    }
    return joined;
}

} // namespace nimbrel::Text
