/*
 * Reduces typed text to a bare host name and checks names label by label. User input goes through
 * clean and then parse, while stored names go straight to parse. The constructor is private and
 * parse validates before calling it, so an instance made from text holds a valid lower-case name.
 */
#include "Net/DomainName.h"

#include <algorithm>

#include "Base/JsonCoding.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

constexpr std::size_t longestName = 253;
constexpr std::size_t longestLabel = 63;

// Capital letters fail here, so text has to be lower-cased before validation, as parse does.
bool isLabelCharacter(char character) {
    return (character >= 'a' && character <= 'z') || Text::isASCIIDigit(character) || character == '_' ||
           character == '-';
}

bool isValidLabel(std::string_view label) {
    return !label.empty() && label.size() <= longestLabel && !label.starts_with('-') && !label.ends_with('-') &&
           std::ranges::all_of(label, isLabelCharacter);
}

std::string_view hostOfURL(std::string_view text) {
    if (std::size_t scheme = text.find("://"); scheme != text.npos) text.remove_prefix(scheme + 3);
    // Cut before looking for the user and the port, since a path or query may hold '@' and ':'
    // too.
    text = text.substr(0, text.find_first_of("/?#"));
    if (std::size_t user = text.rfind('@'); user != text.npos) text.remove_prefix(user + 1);
    std::size_t port = text.rfind(':');
    // What follows the last colon is dropped just when it is numeric; otherwise the colon stays
    // and validation rejects the name.
    return port != text.npos && Text::consistsOf(text.substr(port + 1), Text::isNumeric) ? text.substr(0, port) : text;
}

// Repeats until nothing matches, so "*.*.example.com." becomes "example.com". A wildcard in the
// middle is left for validation to reject.
std::string_view withoutWildcardsAndOuterDots(std::string_view text) {
    while (text.starts_with("*.") || text.starts_with('.')) text.remove_prefix(text.find('.') + 1);
    while (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<DomainName> DomainName::parse(std::string_view text) {
    std::string lower = Text::lowercased(text);
    if (!isValid(lower)) return std::nullopt;
    return DomainName(std::move(lower));
}

std::optional<DomainName> DomainName::fromUserInput(std::string_view text) {
    auto bare = clean(text);
    return bare ? parse(*bare) : std::nullopt;
}

std::optional<std::string> DomainName::clean(std::string_view text) {
    std::string lower = Text::lowercased(Text::trimWhitespace(text));
    // The view points into the lower-cased string, which has to outlive it; the result is copied
    // out below.
    std::string_view bare = withoutWildcardsAndOuterDots(hostOfURL(lower));
    if (bare.empty()) return std::nullopt;
    return std::string(bare);
}

bool DomainName::isValid(std::string_view text) {
    if (text.size() > longestName) return false;
    auto labels = Text::split(text, '.');
    // A last label of digits alone also rules out every IPv4 address.
    return std::ranges::all_of(labels, isValidLabel) && !Text::consistsOf(labels.back(), Text::isASCIIDigit);
}

std::vector<std::string> DomainName::labels() const {
    return Text::split(name, '.');
}

bool DomainName::covers(const DomainName& other) const {
    if (!other.name.ends_with(name)) return false;
    // The character before the suffix must be a dot: "example.com" covers "a.example.com" but not
    // "badexample.com".
    return other.name.size() == name.size() || other.name[other.name.size() - name.size() - 1] == '.';
}

Json DomainName::toJson() const {
    return Json(name);
}

DomainName DomainName::fromJson(const JsonReader& reader) {
    if (auto domain = parse(reader.text())) return *domain;
    // No return follows, so this relies on corrupted not coming back.
    reader.corrupted(tr("Не доменное имя: %@", reader.text()));
}

} // namespace nimbrel
