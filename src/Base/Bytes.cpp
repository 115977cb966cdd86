/*
 * Converts bytes to and from hex and base64 text, leaving all but the hex encoding to libsodium.
 * The decoders answer empty text with empty bytes, malformed text with nothing, and otherwise
 * shrink a roomy buffer to the size that was written.
 */
#include "Base/Bytes.h"

#include <sodium.h>

namespace nimbrel {

std::string hexEncoded(ByteView bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // The high four bits come first: 0xAF gives "af".
    for (std::uint8_t byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

std::optional<Bytes> hexDecoded(std::string_view text) {
    if (text.empty()) return Bytes();
    Bytes bytes(text.size() / 2 + 1);
    std::size_t size = 0;
    // With a null end pointer, libsodium fails unless it can read the text to its end.
    if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr) != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

std::string base64Encoded(ByteView bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The computed length includes a closing zero byte: 3 bytes need 4 characters, but the length
    // is 5.
    text.pop_back();
    return text;
}

std::optional<Bytes> base64Decoded(std::string_view text) {
    if (text.empty()) return Bytes();
    // Where char is signed, libsodium reads every byte above 127 as a slash.
    for (std::uint8_t byte : asBytes(text)) {
        if (byte > 127) return std::nullopt;
    }
    Bytes bytes(text.size());
    std::size_t size = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

} // namespace nimbrel
