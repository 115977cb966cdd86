/*
 * Wraps libsodium's hashing, random bytes, signature checks and authenticated encryption. All but
 * the hashes make sure that the library is initialised, seal() by way of randomBytes(). seal() and
 * open() depend on the same box layout, so a change to one must be matched in the other.
 */
#include "Base/Crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace nimbrel::Crypto {
namespace {

constexpr std::size_t keySize = crypto_aead_chacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonceSize = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;

void initialize() {
    // The static runs sodium_init() once, even when threads arrive together. A result of 1 means
    // already initialised and counts as success; a failure is remembered, so later calls throw
    // too.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

SHA256Digest sha256(ByteView data) {
    SHA256Digest digest;
    crypto_hash_sha256(digest.data(), data.data(), data.size());
    return digest;
}

std::string sha256Hex(std::string_view data) {
    return hexEncoded(sha256(asBytes(data)));
}

Bytes randomBytes(std::size_t count) {
    initialize();
    Bytes bytes(count);
    if (count > 0) randombytes_buf(bytes.data(), count);
    return bytes;
}

bool isValidSignature(ByteView signature, ByteView message, ByteView publicKey) {
    initialize();
    // The lengths are checked first because libsodium receives bare pointers and would read a
    // full-length signature and key regardless.
    return signature.size() == crypto_sign_BYTES && publicKey.size() == crypto_sign_PUBLICKEYBYTES &&
           crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

Bytes seal(ByteView plaintext, ByteView key, ByteView associatedData) {
    if (key.size() != keySize) throw std::invalid_argument("a sealing key has 32 bytes");
    Bytes box = randomBytes(nonceSize);
    // Growing the box keeps the nonce at its front. With a 12-byte nonce and a 16-byte tag, 100
    // bytes of plaintext make a box of 128.
    box.resize(nonceSize + plaintext.size() + tagSize);
    crypto_aead_chacha20poly1305_ietf_encrypt(box.data() + nonceSize, nullptr, plaintext.data(), plaintext.size(),
                                              associatedData.data(), associatedData.size(), nullptr, box.data(),
                                              key.data());
    return box;
}

std::optional<Bytes> open(ByteView box, ByteView key, ByteView associatedData) {
    initialize();
    // An empty plaintext makes the smallest box, 28 bytes. Refusing anything shorter also keeps
    // the subtraction below from wrapping round.
    if (key.size() != keySize || box.size() < nonceSize + tagSize) return std::nullopt;
    Bytes plaintext(box.size() - nonceSize - tagSize);
    // Decryption also verifies the tag over ciphertext and associated data, and a mismatch yields
    // no plaintext.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), nullptr, nullptr, box.data() + nonceSize,
                                                  box.size() - nonceSize, associatedData.data(), associatedData.size(),
                                                  box.data(), key.data()) != 0) {
        return std::nullopt;
    }
    return plaintext;
}

} // namespace nimbrel::Crypto
