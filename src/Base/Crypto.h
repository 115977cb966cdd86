#pragma once

#include <array>

#include "Base/Bytes.h"

namespace nimbrel::Crypto {

using SHA256Digest = std::array<std::uint8_t, 32>;

SHA256Digest sha256(ByteView data);
/// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

Bytes randomBytes(std::size_t count);

/// Ed25519. A key or a signature of the wrong length is simply not valid.
[[nodiscard]] bool isValidSignature(ByteView signature, ByteView message, ByteView publicKey);

/// ChaCha20-Poly1305 (IETF) under a 32-byte key: a fresh nonce, the ciphertext and the tag, in this order.
Bytes seal(ByteView plaintext, ByteView key, ByteView associatedData = {});
/// Nothing when the box, the key or the associated data is not what `seal` had.
[[nodiscard]] std::optional<Bytes> open(ByteView box, ByteView key, ByteView associatedData = {});

} // namespace nimbrel::Crypto
