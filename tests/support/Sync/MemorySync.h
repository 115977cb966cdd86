#pragma once

#include "Sync/Server/SyncKey.h"
#include "Sync/Server/SyncServerTransport.h"
#include "Sync/SyncFileTransport.h"
#include "support/Gate.h"

namespace nimbrel::test {

/// The sync document as the text of a file. Several devices may share one.
class MemorySyncFiles final : public SyncFileTransport {
public:
    Task<SyncFileState> read() override;
    Task<> write(SyncDocument next) override;

    /// Throws when there is none.
    SyncDocument document() const { return SyncDocument::decode(text.value()).value(); }

    std::optional<std::string> text;
    /// What reads give in place of the file.
    std::optional<SyncFileState> obstacle;
    /// What writes throw.
    std::exception_ptr writeFailure;
    /// Both count attempts.
    int reads = 0;
    int writes = 0;
    Gate readGate;
    Gate writeGate;
};

class MemorySyncKeyStore final : public SyncKeyStore {
public:
    std::optional<SyncKey> load() override { return unlocked(); }
    void save(const SyncKey& next) override { unlocked() = next; }
    void forget() override { unlocked().reset(); }

    std::optional<SyncKey> key;
    /// Every operation throws "the key store is locked".
    bool locked = false;

private:
    std::optional<SyncKey>& unlocked();
};

/// The web service's blob with its revision check. Several devices may share one.
class MemorySyncServer final : public SyncServerTransport {
public:
    Task<SyncServerBlob> fetch() override;
    Task<std::int64_t> put(Bytes ciphertext, std::int64_t ifRevision) override;
    Task<std::int64_t> remove() override;

    SyncServerBlob blob;
    /// What every request throws.
    std::optional<SyncServerError> failure;
    int requests = 0;
    /// Holds requests before they take effect.
    Gate gate;

private:
    Task<> arrive();
};

} // namespace nimbrel::test
