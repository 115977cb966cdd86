/*
 * Turns the sync key into a code for typing and back. Encoding regroups the key's bits into 5-bit
 * symbols and adds symbols from a labelled SHA-256 digest of the key. Decoding normalizes the
 * typed text, rebuilds the key from the leading symbols, and compares that key's own symbols with
 * those typed, so both directions depend on symbols giving the same result for the same key.
 */
#include "Sync/Server/SyncRecoveryCode.h"

#include "Localization/L10n.h"

namespace nimbrel {
namespace {

using SyncRecoveryCode::alphabet;

constexpr std::string_view checksumLabel = "nimbrel-sync-recovery-v1";
constexpr std::size_t bitsPerSymbol = 5;
// The key's 256 bits at 5 to a symbol need 51.2, so 52 symbols, and the last one ends in 4 zero
// bits.
constexpr std::size_t keySymbols = 52;
constexpr std::size_t checksumSymbols = 4;
constexpr std::size_t groupLength = 4;

/// Cuts a string of `from`-bit values into `count` values of `to` bits, high bits first, padding with zeros.
Bytes regrouped(ByteView values, std::size_t from, std::size_t to, std::size_t count) {
    Bytes result(count);
    // The shorter side ends the loop. A first byte 0xB5, 10110101, gives 10110 = 22 as the first
    // symbol, and 101 starts the second; on the way back, 56 symbols hold 280 bits and the loop
    // stops at 256.
    for (std::size_t bit = 0; bit < std::min(values.size() * from, count * to); ++bit) {
        if (values[bit / from] >> (from - 1 - bit % from) & 1) result[bit / to] |= 1 << (to - 1 - bit % to);
    }
    return result;
}

/// The positions in the alphabet of the code's symbols.
Bytes symbols(const SyncKey& key) {
    auto digest = Crypto::sha256(asBytes(std::string(checksumLabel).append(asText(key.bytes()))));
    Bytes code = regrouped(key.bytes(), 8, bitsPerSymbol, keySymbols);
    for (auto symbol : regrouped(digest, 8, bitsPerSymbol, checksumSymbols)) code.push_back(symbol);
    return code;
}

std::optional<Bytes> typedSymbols(std::string_view typed) {
    Bytes code;
    for (char32_t scalar : Text::scalars(Text::uppercased(typed))) {
        if (scalar == '-' || Text::isWhitespace(scalar)) continue;
        if (scalar == 'O') scalar = '0';
        if (scalar == 'I' || scalar == 'L') scalar = '1';
        // The range test comes before the cast, which would otherwise cut U+0130 down to 0x30, the
        // digit 0.
        std::size_t position = scalar < 0x80 ? alphabet.find(static_cast<char>(scalar)) : alphabet.npos;
        if (position == alphabet.npos) return std::nullopt;
        code.push_back(static_cast<std::uint8_t>(position));
    }
    return code;
}

} // namespace

std::string description(SyncRecoveryCodeError error) {
    switch (error) {
        case SyncRecoveryCodeError::wrongLength:
            return tr("В коде восстановления должно быть 56 знаков (цифры и латинские буквы)");
        case SyncRecoveryCodeError::badCharacter:
            return tr("В коде восстановления есть лишний знак: используются цифры и латинские буквы без I, L, O, U");
        case SyncRecoveryCodeError::checksum: break;
    }
    return tr("В коде восстановления опечатка: проверьте знаки");
}

std::string SyncRecoveryCode::encode(const SyncKey& key) {
    std::string text;
    for (std::size_t count = 0; auto symbol : symbols(key)) {
        if (count > 0 && count % groupLength == 0) text += '-';
        text += alphabet[symbol];
        ++count;
    }
    return text;
}

tl::expected<SyncKey, SyncRecoveryCodeError> SyncRecoveryCode::decode(std::string_view typed) {
    auto code = typedSymbols(typed);
    if (!code) return tl::unexpected(SyncRecoveryCodeError::badCharacter);
    if (code->size() != keySymbols + checksumSymbols) return tl::unexpected(SyncRecoveryCodeError::wrongLength);
    // The call to value() cannot fail, since regrouped returns exactly byteCount bytes.
    SyncKey key = SyncKey::make(regrouped(*code, bitsPerSymbol, 8, SyncKey::byteCount)).value();
    // Writing the key out again checks the checksum and the unused bits of the last key symbol at once.
    if (symbols(key) != *code) return tl::unexpected(SyncRecoveryCodeError::checksum);
    return key;
}

} // namespace nimbrel
