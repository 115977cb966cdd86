#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// Binary data. Text, JSON and file contents travel as std::string.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Lower-case digits.
std::string hexEncoded(ByteView bytes);
/// Takes digits of either case and nothing else.
std::optional<Bytes> hexDecoded(std::string_view text);

/// The standard alphabet, with padding.
std::string base64Encoded(ByteView bytes);
/// Requires the padding and refuses white space.
std::optional<Bytes> base64Decoded(std::string_view text);

} // namespace nimbrel
