/*
 * Text is handled in two ways. Trimming, testing and splitting by scalar decode it step by step
 * through `decodeNext`, with byte offsets marking where pieces begin and end. Case mapping,
 * composition and grapheme clusters go to ICU, after a shortcut for plain ASCII, and an ICU
 * failure becomes a `std::runtime_error` through `check`. The functions share no state of their
 * own.
 */
#include "Base/Text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace nimbrel::Text {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

/// Reads the scalar at `offset` and moves past it; negative for an invalid sequence.
UChar32 decodeNext(std::string_view text, std::size_t& offset) {
    UChar32 scalar = 0;
    // Needs `offset` below the size, as the callers' loops ensure. It moves on by at least one
    // byte even for an invalid sequence, so those loops end.
    U8_NEXT(text.data(), offset, text.size(), scalar);
    return scalar;
}

char32_t nextScalar(std::string_view text, std::size_t& offset) {
    UChar32 scalar = decodeNext(text, offset);
    return scalar < 0 ? replacementCharacter : static_cast<char32_t>(scalar);
}

bool isASCII(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char byte) { return byte < 128; });
}

// ICU warnings pass; only real errors throw.
void check(UErrorCode status) {
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
}

// Runs an ICU conversion that writes UTF-8 into the sink, which appends to `result`. A failed
// status throws, so a partial result is never returned.
template <class Convert>
std::string converted(std::string_view text, Convert convert) {
    std::string result;
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    convert(icu::StringPiece(text), sink, status);
    check(status);
    return result;
}

// Moves the 26 letters from `from` onwards to the same place after `to`: with 'A' and 'a', 'C'
// gives 67 - 65 + 97 = 99, which is 'c'. Other bytes stay.
std::string shiftedLetters(std::string_view text, char from, char to) {
    std::string result(text);
    for (char& letter : result) {
        if (letter >= from && letter < from + 26) letter = static_cast<char>(letter - from + to);
    }
    return result;
}

// Cuts the original bytes, so invalid sequences inside the kept part survive unchanged. For " a b
// " with blanks as padding, `first` becomes 1 and `end` grows to 2, then 4, giving "a b". If
// everything is padding, both stay at the size and the result is empty.
std::string trimmed(std::string_view text, ScalarTest isPadding) {
    std::size_t first = text.size();
    std::size_t end = text.size();
    for (std::size_t offset = 0; offset < text.size();) {
        std::size_t start = offset;
        if (isPadding(nextScalar(text, offset))) continue;
        first = std::min(first, start);
        end = offset;
    }
    return std::string(text.substr(first, end - first));
}

/// `std::from_chars` over the whole text, which may also begin with a plus sign.
template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
    // `from_chars` takes a minus but no plus. "+5" loses its sign and parses, while "+-5" keeps
    // the plus and is refused rather than read as -5.
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping early counts as failure too, so "12x" gives nothing, as does the empty text.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

bool isValidUTF8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        if (decodeNext(text, offset) < 0) return false;
    }
    return true;
}

std::string repaired(std::string_view text) {
    return isValidUTF8(text) ? std::string(text) : fromScalars(scalars(text));
}

std::u32string scalars(std::string_view text) {
    std::u32string result;
    for (std::size_t offset = 0; offset < text.size();) result += nextScalar(text, offset);
    return result;
}

std::string fromScalars(std::u32string_view scalars) {
    std::string text;
    for (char32_t scalar : scalars) {
        // The append macro below checks nothing, so surrogates and values beyond U+10FFFF must be
        // replaced first.
        if (scalar > UCHAR_MAX_VALUE || U_IS_SURROGATE(scalar)) scalar = replacementCharacter;
        char bytes[U8_MAX_LENGTH];
        std::size_t size = 0;
        U8_APPEND_UNSAFE(bytes, size, scalar);
        text.append(bytes, size);
    }
    return text;
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) return shiftedLetters(text, 'A', 'a');
    return converted(text, [](auto source, auto& sink, auto& status) {
        icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
    });
}

std::string uppercased(std::string_view text) {
    // The shortcut keeps the length, but the ICU path may not: "ß" becomes "SS".
    if (isASCII(text)) return shiftedLetters(text, 'a', 'A');
    return converted(text, [](auto source, auto& sink, auto& status) {
        icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
    });
}

std::string composed(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    return converted(text, [](auto source, auto& sink, auto& status) {
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        // Must come before `nfc` is used, since there is no instance to call after a failure.
        check(status);
        nfc->normalizeUTF8(0, source, sink, nullptr, status);
    });
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    // CR LF is the only cluster of more than one ASCII character, so without it every byte is a
    // character by itself.
    if (isASCII(text) && !contains(text, "\r\n")) {
        for (std::size_t offset = 0; offset < text.size(); ++offset) result.push_back(text.substr(offset, 1));
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer source(utext_openUTF8(nullptr, text.data(), std::ssize(text), &status));
    icu::LocalUBreakIteratorPointer breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    // One check covers both opens, because ICU calls do nothing once the status holds an error.
    check(status);
    ubrk_setUText(breaks.getAlias(), source.getAlias(), &status);
    check(status);
    // Boundaries in a UTF-8 `UText` are byte offsets, so they can cut `text` directly. "é\r\n"
    // with a precomposed é gives 2 and 4, hence two views.
    for (int start = 0, end = 0; (end = ubrk_next(breaks.getAlias())) != UBRK_DONE; start = end) {
        result.push_back(text.substr(start, end - start));
    }
    return result;
}

std::size_t characterCount(std::string_view text) {
    return characters(text).size();
}

std::string prefix(std::string_view text, std::size_t count) {
    // A character takes at least one byte, so a text of no more than `count` bytes needs no
    // cutting.
    if (text.size() <= count) return std::string(text);
    auto all = characters(text);
    // The views point into `text`, so the start of the first character left out is the end of the
    // prefix. A count of 0 gives the empty text.
    return count < all.size() ? std::string(text.data(), all[count].data()) : std::string(text);
}

bool isBlank(char32_t scalar) {
    // The tab is named separately because its category is control, not space separator.
    return scalar == '\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t scalar) {
    return (scalar >= '\n' && scalar <= '\r') || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isWhitespace(char32_t scalar) {
    return isLineBreak(scalar) || isBlank(scalar);
}

bool isControl(char32_t scalar) {
    // The mask has one bit per category, so a single test covers both.
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isLetter(char32_t scalar) {
    return u_isUAlphabetic(static_cast<UChar32>(scalar));
}

bool isNumeric(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool containsAny(std::string_view text, ScalarTest test) {
    return std::ranges::any_of(scalars(text), test);
}

bool consistsOf(std::string_view text, ScalarTest test) {
    return std::ranges::all_of(scalars(text), test);
}

std::string trimBlanks(std::string_view text) {
    return trimmed(text, isBlank);
}

std::string trimWhitespace(std::string_view text) {
    return trimmed(text, isWhitespace);
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    // Each round drops the piece and its separator, so "a,,b" gives "a", "" and then "b" from the
    // remainder after the loop.
    for (std::size_t end = 0; (end = text.find(separator)) != text.npos; text.remove_prefix(end + 1)) {
        pieces.emplace_back(text.substr(0, end));
    }
    pieces.emplace_back(text);
    return pieces;
}

std::vector<std::string> splitNonEmpty(std::string_view text, char separator) {
    auto pieces = split(text, separator);
    std::erase(pieces, "");
    return pieces;
}

std::vector<std::string> splitNonEmpty(std::string_view text, ScalarTest isSeparator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        std::size_t end = offset;
        // `end` is where the separator begins and `offset` is already past it, so a separator of
        // several bytes is left out whole.
        if (!isSeparator(nextScalar(text, offset))) continue;
        // Neighbouring or leading separators leave `end` equal to `start`, and no piece is added.
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = offset;
    }
    if (start < text.size()) pieces.emplace_back(text.substr(start));
    return pieces;
}

// The search goes on behind each match and never enters the replacement: "aaa" with "aa" replaced
// by "b" gives "ba". An empty target would match at 0 for ever, so it leaves the text as it is.
std::string replacing(std::string_view text, std::string_view target, std::string_view replacement) {
    std::string result;
    for (std::size_t at = 0; !target.empty() && (at = text.find(target)) != text.npos;) {
        result.append(text.substr(0, at)).append(replacement);
        text.remove_prefix(at + target.size());
    }
    return result.append(text);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    return parseNumber<std::int64_t>(text);
}

std::optional<double> parseDouble(std::string_view text) {
    auto value = parseNumber<double>(text);
    // `from_chars` also reads "inf" and "nan", which are turned away here.
    return value && std::isfinite(*value) ? value : std::nullopt;
}

} // namespace nimbrel::Text
