#pragma once

#include <functional>
#include <optional>

#include "Base/Json.h"
#include "Base/UUID.h"

namespace nimbrel {

/// A place in a parsed document. Every read throws a DecodingError that names the place. A reader borrows the
/// document and the reader that it came from. The templates are defined in JsonCoding.h.
class JsonReader {
public:
    JsonReader(const Json& root, JsonStyle documentStyle) : node(&root), style(documentStyle) {}

    const Json& json() const { return *node; }

    template <class T>
    T as() const;

    template <class T>
    T required(std::string_view key) const;
    /// Null counts as missing.
    template <class T>
    std::optional<T> optional(std::string_view key) const;
    /// Leaves `target` at its default when the key is missing or null.
    template <class T>
    void readIfPresent(std::string_view key, T& target) const;

    JsonReader member(std::string_view key) const;
    /// Nothing when the key is missing or null.
    std::optional<JsonReader> memberIfPresent(std::string_view key) const;
    void forEachElement(const std::function<void(const JsonReader&)>& read) const;
    void forEachMember(const std::function<void(const std::string& key, const JsonReader&)>& read) const;

    const Json::Object& object() const;
    const std::string& text() const;
    bool boolean() const;
    double number() const;
    /// Takes 443.0; refuses 443.5, true, and whatever lies outside the range.
    std::int64_t integer(std::int64_t lowest, std::int64_t highest) const;
    std::uint64_t unsignedInteger(std::uint64_t highest) const;
    Date date() const;
    UUID uuid() const;

    /// Refuses a value that has the right JSON type and still makes no sense.
    [[noreturn]] void corrupted(const std::string& reason) const;
    [[noreturn]] void mismatch(const std::string& reason) const;

private:
    using Step = std::variant<std::string_view, std::size_t>;

    JsonReader(const Json& child, const JsonReader& owner, Step from)
        : node(&child), style(owner.style), parent(&owner), step(from) {}
    DecodingError::Path path() const;

    const Json* node;
    JsonStyle style;
    const JsonReader* parent = nullptr;
    Step step;
};

} // namespace nimbrel
