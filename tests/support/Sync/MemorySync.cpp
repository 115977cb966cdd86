/*
 * Keeps a sync file, a key and a server blob in memory. File and server requests count themselves,
 * wait at their gate, and only then look at failures and stored data, so a test can change these
 * while a request is held.
 */
#include "support/Sync/MemorySync.h"

namespace nimbrel::test {

Task<SyncFileState> MemorySyncFiles::read() {
    ++reads;
    co_await readGate.pass();
    if (obstacle) co_return *obstacle;
    if (!text) co_return SyncState::Missing{};
    if (auto stored = SyncDocument::decode(*text)) co_return SyncState::Document{*stored};
    co_return SyncState::Unreadable{};
}

Task<> MemorySyncFiles::write(SyncDocument next) {
    ++writes;
    co_await writeGate.pass();
    if (writeFailure) std::rethrow_exception(writeFailure);
    text = next.encoded();
}

std::optional<SyncKey>& MemorySyncKeyStore::unlocked() {
    if (locked) throw std::runtime_error("the key store is locked");
    return key;
}

Task<> MemorySyncServer::arrive() {
    ++requests;
    co_await gate.pass();
    if (failure) throw *failure;
}

Task<SyncServerBlob> MemorySyncServer::fetch() {
    co_await arrive();
    co_return blob;
}

Task<std::int64_t> MemorySyncServer::put(Bytes ciphertext, std::int64_t ifRevision) {
    co_await arrive();
    // The check comes after the gate: of two puts against revision 3, the first stores revision 4
    // and the second throws a conflict carrying 4.
    if (ifRevision != blob.revision) throw SyncServerError::conflict(blob.revision);
    blob.ciphertext = std::move(ciphertext);
    co_return ++blob.revision;
}

Task<std::int64_t> MemorySyncServer::remove() {
    co_await arrive();
    blob.ciphertext.reset();
    co_return ++blob.revision;
}

} // namespace nimbrel::test
