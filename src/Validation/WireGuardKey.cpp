#include "Validation/WireGuardKey.h"

#include "Base/Text.h"

namespace nimbrel::WireGuardKey {

std::optional<Bytes> decode(std::string_view text) {
    auto key = base64Decoded(Text::trimWhitespace(text));
    return key && key->size() == 32 ? key : std::nullopt;
}

bool isValid(std::string_view text) {
    return decode(text).has_value();
}

std::optional<std::string> hex(std::string_view text) {
    if (auto key = decode(text)) return hexEncoded(*key);
    return std::nullopt;
}

} // namespace nimbrel::WireGuardKey
