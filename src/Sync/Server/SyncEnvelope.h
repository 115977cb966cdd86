#pragma once

#include "Sync/Server/SyncKey.h"
#include "Sync/SyncDocument.h"

namespace nimbrel {

enum class SyncCryptoError { notSyncData, unsupportedVersion, cannotOpen, unreadableDocument };
BOOST_DESCRIBE_ENUM(SyncCryptoError, notSyncData, unsupportedVersion, cannotOpen, unreadableDocument)

/// The sync document as the web service sees it: `magic`, then a ChaCha20-Poly1305 box of the document's JSON.
namespace SyncEnvelope {

/// The last character is the version of the format.
inline constexpr std::string_view magic = "NSY1";
/// The associated data of every box.
inline constexpr std::string_view aad = "nimbrel-sync-v1";

Bytes seal(const SyncDocument& document, const SyncKey& key);
[[nodiscard]] tl::expected<SyncDocument, SyncCryptoError> open(ByteView blob, const SyncKey& key);

} // namespace SyncEnvelope

} // namespace nimbrel
