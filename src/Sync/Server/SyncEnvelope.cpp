/*
 * Packs the sync document into the blob that the service stores, and unpacks it again. Opening
 * checks length, magic, box and document in that order, and the first step that fails decides the
 * error.
 */
#include "Sync/Server/SyncEnvelope.h"

#include "Base/Collections.h"

namespace nimbrel::SyncEnvelope {
namespace {

/// The magic, a nonce and a tag.
constexpr std::size_t smallestBlob = 4 + 12 + 16;

// With magic NSY1, the heads NSY2 to NSY9 count as newer; NSY0 and NSYA do not.
bool isNewerMagic(std::string_view head) {
    return head.starts_with(magic.substr(0, magic.size() - 1)) && head.back() > magic.back() && head.back() <= '9';
}

} // namespace

Bytes seal(const SyncDocument& document, const SyncKey& key) {
    Bytes blob(magic.begin(), magic.end());
    append(blob, Crypto::seal(asBytes(document.encoded()), key.bytes(), asBytes(aad)));
    return blob;
}

tl::expected<SyncDocument, SyncCryptoError> open(ByteView blob, const SyncKey& key) {
    // Also keeps first and subspan below within the blob.
    if (blob.size() < smallestBlob) return tl::unexpected(SyncCryptoError::notSyncData);
    if (std::string_view head = asText(blob.first(magic.size())); head != magic) {
        return tl::unexpected(isNewerMagic(head) ? SyncCryptoError::unsupportedVersion : SyncCryptoError::notSyncData);
    }
    auto plaintext = Crypto::open(blob.subspan(magic.size()), key.bytes(), asBytes(aad));
    if (!plaintext) return tl::unexpected(SyncCryptoError::cannotOpen);
    return SyncDocument::decode(asText(*plaintext)).map_error([](SyncDocumentError) {
        return SyncCryptoError::unreadableDocument;
    });
}

} // namespace nimbrel::SyncEnvelope
