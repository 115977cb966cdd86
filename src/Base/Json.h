#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/Date.h"

namespace nimbrel {

/// Digests and fingerprints hash the written bytes, so every style is exact: keys in byte order, UTF-8 raw, numbers
/// in their shortest fixed form.
enum class JsonStyle {
    helper,       ///< compact, slashes escaped, dates as seconds since 1970
    profilesFile, ///< indented, dates as seconds since 2001
    document,     ///< indented, dates as ISO 8601 in UTC
};

/// Why a JSON text could not be read. It never quotes the text around the fault, which may hold a password.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };
    /// From the root to the faulty value: object keys, and list indexes counted from 0.
    using Path = std::vector<std::variant<std::string, std::size_t>>;

    DecodingError(Kind fault, Path place, const std::string& detail, std::string key = {})
        : std::runtime_error(detail), kind(fault), path(std::move(place)), missingKey(std::move(key)) {}

    Kind kind;
    /// For `keyNotFound`, the path of the object that lacks the key.
    Path path;
    std::string missingKey;
};

/// A JSON value. `toJson` of JsonCoding.h makes one from a typed value, and `JsonReader` reads one back.
class Json {
public:
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json, std::less<>>;
    /// A date stays a date until a style writes it; parsing never yields one. `std::uint64_t` holds only what
    /// `std::int64_t` cannot.
    using Value =
        std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Date, Array, Object>;

    static constexpr std::size_t maximumDepth = 128;

    Json();
    explicit Json(Value content);
    Json(const Json&);
    Json(Json&&) noexcept;
    Json& operator=(const Json&);
    Json& operator=(Json&&) noexcept;
    ~Json();

    static Json object();

    /// Throws a `dataCorrupted` DecodingError with an empty path when the text is no JSON.
    static Json parse(std::string_view text);
    /// Always JSON: invalid UTF-8 is written as U+FFFD, and a number that is not finite as null.
    std::string write(JsonStyle style) const;

    const Value& value() const { return stored; }
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(stored); }
    /// The content when it is of this type, else null.
    template <class T>
    const T* getIf() const {
        return std::get_if<T>(&stored);
    }
    /// The member of an object; null when it has none, or when this is no object.
    const Json* find(std::string_view key) const;

    /// Sets a member of an object; an absent optional sets nothing. Defined in JsonCoding.h.
    template <class T>
    Json& set(std::string_view key, const T& member);
    void remove(std::string_view key);

    bool operator==(const Json&) const;

private:
    void insert(std::string_view key, Json member);

    Value stored;
};

} // namespace nimbrel
