/*
 * Keeps the sealed sync document on the service, with the key from the key store and the blob from
 * the transport. Reading opens the blob and records its revision in knownRevision; writing seals
 * the document and sends it on condition that the service still has that revision, so an earlier
 * read, write or deletion must have left one. For setup, prepare makes a key or asks for a code,
 * and accept tests a typed code.
 */
#include "Sync/Server/ServerSyncFiles.h"

#include "Sync/Server/SyncEnvelope.h"
#include "Sync/Server/SyncRecoveryCode.h"

namespace nimbrel {
namespace {

bool isSignedOut(const std::exception& error) {
    const auto* refusal = dynamic_cast<const SyncServerError*>(&error);
    return refusal && refusal->kind == SyncServerError::Kind::signedOut;
}

ServerSyncSetup setupFailure(const std::exception& error) {
    if (isSignedOut(error)) return SyncSetup::SignedOut{error.what()};
    return SyncSetup::Failed{error.what()};
}

/// Damaged data says nothing against a key.
std::optional<std::string> refusal(const SyncKey& key, const Bytes& ciphertext) {
    auto opened = SyncEnvelope::open(ciphertext, key);
    if (opened == tl::unexpected(SyncCryptoError::unsupportedVersion)) return SyncServerText::unsupportedVersion();
    if (opened == tl::unexpected(SyncCryptoError::cannotOpen)) return SyncServerText::wrongCode();
    // Of the two errors left, unreadableDocument means that the key did open the box, and
    // notSyncData comes before the key is tried.
    return std::nullopt;
}

} // namespace

Task<SyncFileState> ServerSyncFiles::read() {
    try {
        SyncServerBlob blob = co_await server->fetch();
        SyncFileState state = open(blob);
        // A blocking state clears the revision, so that write throws a conflict instead of
        // replacing data that was not understood.
        knownRevision.set(blockingPhase(state) ? std::nullopt : std::optional(blob.revision));
        co_return state;
    } catch (const std::exception& error) {
        knownRevision.set(std::nullopt);
        if (isSignedOut(error)) co_return SyncState::SignedOut{};
        co_return SyncState::Offline{error.what()};
    }
}

SyncFileState ServerSyncFiles::open(const SyncServerBlob& blob) const {
    // Without a blob, revision 0 means Missing, while revision 5, say, means Erased: something was
    // there before.
    if (!blob.ciphertext) return blob.revision > 0 ? SyncFileState(SyncState::Erased{}) : SyncState::Missing{};
    auto key = keys->load();
    if (!key) return SyncState::NeedsKey{};
    auto opened = SyncEnvelope::open(*blob.ciphertext, *key);
    if (opened) return SyncState::Document{std::move(*opened)};
    switch (opened.error()) {
        case SyncCryptoError::unsupportedVersion: return SyncState::Offline{SyncServerText::unsupportedVersion()};
        case SyncCryptoError::cannotOpen: return SyncState::WrongKey{};
        case SyncCryptoError::notSyncData:
        case SyncCryptoError::unreadableDocument: break;
    }
    return SyncState::Unreadable{};
}

Task<> ServerSyncFiles::write(SyncDocument document) {
    auto key = keys->load();
    if (!key) throw SyncServerError(SyncServerError::Kind::rejected, SyncServerText::noKey());
    auto revision = knownRevision.value();
    if (!revision) throw SyncServerError::conflict(0);
    // If put throws, knownRevision stays as it was, so after a conflict a new read has to bring in
    // the current one.
    knownRevision.set(co_await server->put(SyncEnvelope::seal(document, *key), *revision));
}

Task<ServerSyncSetup> ServerSyncFiles::prepare() {
    try {
        if (keys->load()) co_return SyncSetup::Enabled{};
        SyncServerBlob blob = co_await server->fetch();
        // A key may have been stored meanwhile, and the user may have written its code down already.
        if (keys->load()) co_return SyncSetup::Enabled{};
        if (blob.ciphertext) co_return SyncSetup::NeedsRecoveryCode{};
        SyncKey key = SyncKey::generate();
        keys->save(key);
        co_return SyncSetup::Enabled{SyncRecoveryCode::encode(key)};
    } catch (const std::exception& error) {
        co_return setupFailure(error);
    }
}

Task<ServerSyncSetup> ServerSyncFiles::accept(std::string typedCode) {
    auto key = SyncRecoveryCode::decode(typedCode);
    if (!key) co_return SyncSetup::Failed{description(key.error())};
    try {
        SyncServerBlob blob = co_await server->fetch();
        if (blob.ciphertext) {
            if (auto reason = refusal(*key, *blob.ciphertext)) co_return SyncSetup::Failed{*reason};
        }
        // Reached also when the service holds no blob, since there is then nothing to test the key
        // against.
        keys->save(*key);
        co_return SyncSetup::Enabled{};
    } catch (const std::exception& error) {
        co_return setupFailure(error);
    }
}

Task<> ServerSyncFiles::deleteServerData() {
    knownRevision.set(co_await server->remove());
}

std::optional<std::string> ServerSyncFiles::recoveryCode() const {
    try {
        auto key = keys->load();
        return key ? std::optional(SyncRecoveryCode::encode(*key)) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ServerSyncFiles::forgetKey() {
    keys->forget();
    // A key stored later must not inherit this revision, or write could replace data that the key
    // has not opened.
    knownRevision.set(std::nullopt);
}

} // namespace nimbrel
