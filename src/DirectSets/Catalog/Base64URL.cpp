/*
 * Converts between bytes and unpadded URL-safe base64 by swapping two characters and leaving the
 * rest to the standard base64 routines.
 */
#include "DirectSets/Catalog/Base64URL.h"

#include <algorithm>

namespace nimbrel::Base64URL {

std::string encode(ByteView bytes) {
    std::string text = base64Encoded(bytes);
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    std::erase(text, '=');
    return text;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.empty() || text.find_first_of("+/=") != std::string_view::npos) return std::nullopt;
    std::string standard(text);
    std::ranges::replace(standard, '-', '+');
    std::ranges::replace(standard, '_', '/');
    // Six characters get two '=' and seven get one; the outer remainder turns a result of 4 into 0
    // for eight.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return base64Decoded(standard);
}

} // namespace nimbrel::Base64URL
