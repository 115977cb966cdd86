/*
 * Reads typed values out of a Json tree and reports a refusal as a DecodingError with its place.
 * Going down a level makes a child reader that points to its node, to the reader it came from and
 * to the key or index between them. That costs no path on success; on failure `path` follows the
 * parents back to the root. A child must therefore not outlive its parent or the document.
 */
#include "Base/JsonReader.h"

#include <algorithm>
#include <cmath>

#include "Base/Match.h"

namespace nimbrel {
namespace {

/// From here on a double no longer tells neighbouring integers apart, so its text may have been rounded.
constexpr double firstInexactInteger = 9007199254740992.0;

// Returns a reference into the document, not a copy. `mismatch` does not return, so no value is
// needed after it.
template <class T>
const T& expect(const JsonReader& reader, const char* what) {
    if (const T* content = reader.json().getIf<T>()) return *content;
    reader.mismatch(std::string("Expected ") + what + ".");
}

} // namespace

JsonReader JsonReader::member(std::string_view key) const {
    auto found = object().find(key);
    if (found == object().end()) {
        std::string name(key);
        throw DecodingError(DecodingError::Kind::keyNotFound, path(), "No value for the key \"" + name + "\".", name);
    }
    // The step is a mere view, so it takes the key stored in the document, which lives longer than
    // the caller's `key` may.
    return {found->second, *this, found->first};
}

std::optional<JsonReader> JsonReader::memberIfPresent(std::string_view key) const {
    // `object` still throws when this place is no object; just the member may be absent.
    auto found = object().find(key);
    if (found == object().end() || found->second.isNull()) return std::nullopt;
    return JsonReader(found->second, *this, found->first);
}

void JsonReader::forEachElement(const std::function<void(const JsonReader&)>& read) const {
    std::size_t index = 0;
    // The child is a temporary that ends with the call, so `read` must not keep a pointer to it.
    for (const Json& element : expect<Json::Array>(*this, "a list")) read({element, *this, index++});
}

void JsonReader::forEachMember(const std::function<void(const std::string& key, const JsonReader&)>& read) const {
    for (const auto& [key, content] : object()) read(key, {content, *this, key});
}

const Json::Object& JsonReader::object() const {
    return expect<Json::Object>(*this, "an object");
}

const std::string& JsonReader::text() const {
    return expect<std::string>(*this, "a text");
}

bool JsonReader::boolean() const {
    return expect<bool>(*this, "true or false");
}

// The parser stores 443 as an integer, so a field of type double has to accept the integer types
// as well.
double JsonReader::number() const {
    if (const auto* whole = node->getIf<std::int64_t>()) return static_cast<double>(*whole);
    if (const auto* large = node->getIf<std::uint64_t>()) return static_cast<double>(*large);
    return expect<double>(*this, "a number");
}

std::int64_t JsonReader::integer(std::int64_t lowest, std::int64_t highest) const {
    std::optional<std::int64_t> value;
    // A stored integer is taken as it is, since a detour through double would round
    // 9007199254740993. A double has to be whole and small enough: 443.0 gives 443, and 443.5
    // leaves `value` empty. An unsigned value starts at 2^63, fails the size test and is refused.
    if (const auto* whole = node->getIf<std::int64_t>()) {
        value = *whole;
    } else if (double real = number(); std::trunc(real) == real && std::abs(real) < firstInexactInteger) {
        value = static_cast<std::int64_t>(real);
    }
    if (!value || *value < lowest || *value > highest) corrupted("The number is not an integer that fits here.");
    return *value;
}

std::uint64_t JsonReader::unsignedInteger(std::uint64_t highest) const {
    if (const auto* large = node->getIf<std::uint64_t>(); large && *large <= highest) return *large;
    // Values above INT64_MAX are stored unsigned and were handled above, so capping the limit
    // loses none and keeps the cast in range.
    return integer(0, static_cast<std::int64_t>(std::min<std::uint64_t>(highest, INT64_MAX)));
}

Date JsonReader::date() const {
    // A tree straight from `toJson` still holds the date itself, whatever the style.
    if (const auto* unwritten = node->getIf<Date>()) return *unwritten;
    switch (style) {
        case JsonStyle::helper: return {number()};
        // A stored 60 means 978307260 seconds since 1970.
        case JsonStyle::profilesFile: return Date::startOf2001() + number();
        case JsonStyle::document: break;
    }
    if (auto parsed = Date::parseISO8601(text())) return *parsed;
    corrupted("The text is not an ISO 8601 date.");
}

UUID JsonReader::uuid() const {
    if (auto id = UUID::parse(text())) return *id;
    corrupted("The text is not a UUID.");
}

void JsonReader::corrupted(const std::string& reason) const {
    throw DecodingError(DecodingError::Kind::dataCorrupted, path(), reason);
}

void JsonReader::mismatch(const std::string& reason) const {
    // A null where a value is needed counts as a missing value, not as a wrong type.
    auto kind = node->isNull() ? DecodingError::Kind::valueNotFound : DecodingError::Kind::typeMismatch;
    throw DecodingError(kind, path(), reason);
}

DecodingError::Path JsonReader::path() const {
    if (!parent) return {};
    // The parent's steps come first, which gives the order from the root down. Keys are copied,
    // because the error may outlive the document.
    DecodingError::Path steps = parent->path();
    match(
        step, [&](std::string_view key) { steps.emplace_back(std::string(key)); },
        [&](std::size_t index) { steps.emplace_back(index); });
    return steps;
}

} // namespace nimbrel
