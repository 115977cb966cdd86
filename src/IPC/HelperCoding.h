#pragma once

#include "Base/JsonCoding.h"
#include "Models/NimbrelConfiguration.h"

/// The one JSON coding of the helper protocol and of the helper's own files. Like JsonCoding.h, for sources only.
namespace nimbrel::HelperCoding {

template <class T>
std::string encode(const T& value) {
    return encodeJson(value, JsonStyle::helper);
}

/// Throws DecodingError.
template <class T>
T decode(std::string_view text) {
    return decodeJson<T>(text, JsonStyle::helper);
}

template <class T>
std::optional<T> tryDecode(std::string_view text) {
    try {
        return decode<T>(text);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

/// Equal for the application's configuration and for the engine view that the helper holds of it, whatever the
/// sync book says.
std::string digest(const NimbrelConfiguration& configuration);

} // namespace nimbrel::HelperCoding
