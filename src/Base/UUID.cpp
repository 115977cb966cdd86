/*
 * Makes, reads and prints 16-byte identifiers, where parsing and printing share one table of
 * hyphen positions and so agree on the layout.
 */
#include "Base/UUID.h"

#include <algorithm>

#include "Base/Crypto.h"
#include "Base/Text.h"

namespace nimbrel {
namespace {

constexpr std::array<std::size_t, 4> hyphenOffsets = {8, 13, 18, 23};

} // namespace

UUID UUID::random() {
    UUID id;
    std::ranges::copy(Crypto::randomBytes(id.bytes.size()), id.bytes.begin());
    // The upper half of the byte is fixed and the lower half stays random: 0xB7 becomes 0x47.
    id.bytes[6] = (id.bytes[6] & 0x0F) | 0x40; // version 4
    id.bytes[8] = (id.bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36 || !std::ranges::all_of(hyphenOffsets, [&](std::size_t at) { return text[at] == '-'; })) {
        return std::nullopt;
    }
    UUID id;
    auto decoded = hexDecoded(Text::replacing(text, "-", ""));
    // Hyphens in other places were removed too, so a text with extra ones is left with fewer than
    // 32 digits and fails here.
    if (!decoded || decoded->size() != id.bytes.size()) return std::nullopt;
    std::ranges::copy(*decoded, id.bytes.begin());
    return id;
}

std::string UUID::description() const {
    std::string text = Text::uppercased(hexEncoded(bytes));
    // The offsets count in the finished text and must ascend: the insert at 8 shifts the rest by
    // one, hence 13 and not 12.
    for (std::size_t at : hyphenOffsets) text.insert(at, 1, '-');
    return text;
}

} // namespace nimbrel
