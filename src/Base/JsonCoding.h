/*
 * Chooses at compile time, from the type alone, how a value becomes a Json tree and how it is read
 * back. `toJson` and `JsonReader::as` are two chains of type tests that have to agree, or a
 * written value will not read back. Records, containers and variants return to these chains for
 * their parts, through `Json::set` on the way out and child readers on the way in. Encoding needs
 * the style just for the final `write`, while decoding carries it in the reader, because the
 * meaning of a date depends on it.
 */
#pragma once

// Typed values to and from JSON.
//
//   record        A struct with BOOST_DESCRIBE_STRUCT is an object with one key a field. An absent optional is left
//                 out; any other missing key fails the reading, unless the struct declares
//                 `static constexpr bool missingKeysTakeDefaults = true`. With
//                 `static constexpr std::array jsonKeys{"_0", "_1"}` it names the keys of its fields itself.
//   enumeration   With BOOST_DESCRIBE_ENUM: the name of the case.
//   std::variant  Of records that each have `static constexpr std::string_view caseName`: an object whose one key is
//                 that name. A case without fields needs no description.
//   containers    std::vector and std::set are lists; a std::map keyed by text, UUID or enumeration is an object.
//   anything else Declares `Json toJson() const` and/or `static T fromJson(const JsonReader&)`, which may build on
//                 `encodeFields` and `decodeFields`. Large records do that too, so that they are compiled once.

#include <boost/describe/members.hpp>
#include <concepts>
#include <limits>
#include <set>

#include "Base/Describe.h"
#include "Base/Json.h"
#include "Base/JsonReader.h"

namespace nimbrel {

template <class T>
Json toJson(const T& value);

namespace json_detail {

// True when T is an instance of the template, as std::vector<int> is of std::vector. A const or
// reference type does not match.
template <class T, template <class...> class Template>
constexpr bool isA = false;
template <template <class...> class Template, class... Arguments>
constexpr bool isA<Template<Arguments...>, Template> = true;

/// Calls `visit(key, memberPointer)` for each field.
template <class Record, class Visit>
void forEachField(Visit visit) {
    // An empty record has to stop here, since `describe_members` does not compile for a type
    // without a description.
    if constexpr (!std::is_empty_v<Record>) {
        using Fields = boost::describe::describe_members<Record, boost::describe::mod_public>;
        [[maybe_unused]] std::size_t index = 0;
        boost::mp11::mp_for_each<Fields>([&](auto field) {
            if constexpr (requires { Record::jsonKeys; }) {
                // Keys go to fields by position: with {"_0", "_1"} the field declared first is
                // stored under "_0". Reordering the fields therefore changes the format.
                static_assert(Record::jsonKeys.size() == boost::mp11::mp_size<Fields>::value);
                visit(Record::jsonKeys[index++], field.pointer);
            } else {
                visit(field.name, field.pointer);
            }
        });
    }
}

// Serves enumerations and UUIDs as plain values too, so that they have the same text there as in a
// key.
template <class Key>
std::string keyText(const Key& key) {
    if constexpr (DescribedEnum<Key>) {
        return std::string(rawValue(key));
    } else if constexpr (std::same_as<Key, UUID>) {
        return key.description();
    } else {
        return key;
    }
}

// `place` serves to locate the error. `corrupted` does not return, which is why the failing
// branches end without a value.
template <class Key>
Key keyFromText(const std::string& text, const JsonReader& place) {
    if constexpr (DescribedEnum<Key>) {
        if (auto value = fromRawValue<Key>(text)) return *value;
        place.corrupted("The value is not one of the known names.");
    } else if constexpr (std::same_as<Key, UUID>) {
        if (auto id = UUID::parse(text)) return *id;
        place.corrupted("The key is not a UUID.");
    } else {
        return text;
    }
}

template <class... Cases>
std::variant<Cases...> readVariant(const JsonReader& reader, std::type_identity<std::variant<Cases...>>) {
    const Json::Object& object = reader.object();
    // Counts the keys that name a case. None or two are refused; a key that names no case is
    // ignored.
    if ((object.count(Cases::caseName) + ...) != 1) reader.mismatch("Invalid number of keys found, expected one.");
    std::optional<std::variant<Cases...>> result;
    ((object.contains(Cases::caseName) ? void(result.emplace(reader.required<Cases>(Cases::caseName))) : void()), ...);
    // Exactly one case was counted, so exactly one step of the fold has filled `result`.
    return std::move(*result);
}

} // namespace json_detail

// Goes straight to the fields and not through the record's own `toJson`, which can therefore call
// this and then adjust the object. Calling the free `toJson` from there would recurse without end.
template <class Record>
Json encodeFields(const Record& record) {
    Json json = Json::object();
    json_detail::forEachField<Record>([&](std::string_view key, auto field) { json.set(key, record.*field); });
    return json;
}

template <class Record>
Record decodeFields(const JsonReader& reader) {
    // A record without fields asks for no member, so this call alone makes it refuse a value such
    // as 5.
    reader.object();
    Record record{};
    json_detail::forEachField<Record>([&]<class Field>(std::string_view key, Field Record::* field) {
        // Tests that `missingKeysTakeDefaults` is declared, not what it is set to. On this path
        // null counts as missing too, and the field keeps what `Record{}` gave it.
        if constexpr (json_detail::isA<Field, std::optional> || requires { Record::missingKeysTakeDefaults; }) {
            reader.readIfPresent(key, record.*field);
        } else {
            record.*field = reader.required<Field>(key);
        }
    });
    return record;
}

template <class T>
Json toJson(const T& value) {
    using json_detail::isA;
    // The first test that fits wins, so order matters: a type's own `toJson` goes before its
    // description, and bool before std::integral, which it also satisfies.
    if constexpr (std::same_as<T, Json>) {
        return value;
    } else if constexpr (requires { value.toJson(); }) {
        return value.toJson();
    } else if constexpr (std::same_as<T, bool> || std::same_as<T, double> || std::same_as<T, Date>) {
        return Json(value);
    } else if constexpr (std::integral<T>) {
        // Keeps the rule of `Json::Value` on unsigned numbers: an unsigned 5 is stored signed and
        // so equals a parsed 5, while 9223372036854775808 stays unsigned.
        if (std::in_range<std::int64_t>(value)) return Json(static_cast<std::int64_t>(value));
        return Json(static_cast<std::uint64_t>(value));
    } else if constexpr (std::convertible_to<T, std::string_view>) {
        return Json(std::string(value));
    } else if constexpr (DescribedEnum<T> || std::same_as<T, UUID>) {
        return Json(json_detail::keyText(value));
    } else if constexpr (isA<T, std::optional>) {
        // Gives null for an empty optional in a list, where dropping it would shift the others. An
        // empty field of a record does not get here, because `Json::set` leaves it out.
        return value ? toJson(*value) : Json();
    } else if constexpr (isA<T, std::vector> || isA<T, std::set>) {
        Json::Array elements;
        elements.reserve(value.size());
        for (const auto& element : value) elements.push_back(toJson(element));
        return Json(std::move(elements));
    } else if constexpr (isA<T, std::map>) {
        Json json = Json::object();
        // An entry whose value is an empty optional is left out, as `set` does for fields.
        for (const auto& [key, member] : value) json.set(json_detail::keyText(key), member);
        return json;
    } else if constexpr (isA<T, std::variant>) {
        Json json = Json::object();
        // A case without fields still writes its key, with {} as the value, and `readVariant`
        // recognises it by that key.
        std::visit([&](const auto& payload) { json.set(payload.caseName, payload); }, value);
        return json;
    } else {
        return encodeFields(value);
    }
}

// The counterpart of `toJson`, with the same care for order: bool has to come before
// std::unsigned_integral, which it satisfies as well.
template <class T>
T JsonReader::as() const {
    using json_detail::isA;
    if constexpr (std::same_as<T, Json>) {
        // Hands out a copy, which may outlive the document.
        return json();
    } else if constexpr (requires { T::fromJson(*this); }) {
        return T::fromJson(*this);
    } else if constexpr (std::same_as<T, bool>) {
        return boolean();
    } else if constexpr (std::signed_integral<T>) {
        return static_cast<T>(integer(std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else if constexpr (std::unsigned_integral<T>) {
        // With the limit of T checked first, the cast loses nothing: 300 for a std::uint8_t
        // exceeds 255 and is refused.
        return static_cast<T>(unsignedInteger(std::numeric_limits<T>::max()));
    } else if constexpr (std::same_as<T, double>) {
        return number();
    } else if constexpr (std::same_as<T, Date>) {
        return date();
    } else if constexpr (std::same_as<T, UUID>) {
        return uuid();
    } else if constexpr (DescribedEnum<T> || std::same_as<T, std::string>) {
        return json_detail::keyFromText<T>(text(), *this);
    } else if constexpr (isA<T, std::optional>) {
        return json().isNull() ? T() : T(as<typename T::value_type>());
    } else if constexpr (isA<T, std::vector> || isA<T, std::set>) {
        T elements;
        // Inserting at the end suits both containers: a vector keeps the order of the list, and a
        // set takes the position as a hint and drops duplicates.
        forEachElement(
            [&](const JsonReader& each) { elements.insert(elements.end(), each.as<typename T::value_type>()); });
        return elements;
    } else if constexpr (isA<T, std::map>) {
        T members;
        forEachMember([&](const std::string& key, const JsonReader& each) {
            // The key is checked with the reader of its member, so the path of an error ends in
            // the bad key.
            members.insert_or_assign(json_detail::keyFromText<typename T::key_type>(key, each),
                                     each.as<typename T::mapped_type>());
        });
        return members;
    } else if constexpr (isA<T, std::variant>) {
        return json_detail::readVariant(*this, std::type_identity<T>{});
    } else {
        return decodeFields<T>(*this);
    }
}

// Null does not count as missing here. It reaches `as`, where an optional takes it and a number or
// a text refuses it.
template <class T>
T JsonReader::required(std::string_view key) const {
    return member(key).as<T>();
}

template <class T>
std::optional<T> JsonReader::optional(std::string_view key) const {
    if (auto present = memberIfPresent(key)) return present->as<T>();
    return std::nullopt;
}

template <class T>
void JsonReader::readIfPresent(std::string_view key, T& target) const {
    // The value is read completely before the assignment, so a failed read leaves `target` as it
    // was.
    if (auto present = memberIfPresent(key)) target = present->as<T>();
}

template <class T>
Json& Json::set(std::string_view key, const T& member) {
    if constexpr (json_detail::isA<T, std::optional>) {
        // Returns before `insert`, so a member already stored under this key stays.
        if (!member) return *this;
    }
    insert(key, toJson(member));
    return *this;
}

template <class T>
std::string encodeJson(const T& value, JsonStyle style) {
    return toJson(value).write(style);
}

/// Throws DecodingError.
template <class T>
T decodeJson(std::string_view text, JsonStyle style) {
    // Readers point into the tree, so it needs a name and has to live until `as` has built the
    // result.
    Json root = Json::parse(text);
    return JsonReader(root, style).as<T>();
}

} // namespace nimbrel
