#pragma once

#include "Base/LockedBox.h"
#include "Sync/Server/SyncKey.h"
#include "Sync/Server/SyncServerTransport.h"
#include "Sync/SyncFileTransport.h"

namespace nimbrel {

namespace SyncSetup {

struct Enabled {
    /// Only when the key was made just now.
    std::optional<std::string> recoveryCode;
    bool operator==(const Enabled&) const = default;
};
struct SignedOut {
    std::string text;
    bool operator==(const SignedOut&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
/// The service holds data that was sealed on another device.
struct NeedsRecoveryCode : std::monostate {};

} // namespace SyncSetup

/// The outcome of turning sync through the web service on.
using ServerSyncSetup =
    std::variant<SyncSetup::Enabled, SyncSetup::SignedOut, SyncSetup::Failed, SyncSetup::NeedsRecoveryCode>;

/// The sync document, sealed, on the web service. It writes only on top of a revision that it has understood, so
/// that neither another device's write nor data that it cannot open is ever overwritten.
class ServerSyncFiles final : public SyncFileTransport {
public:
    ServerSyncFiles(std::shared_ptr<SyncServerTransport> transport, std::shared_ptr<SyncKeyStore> keyStore)
        : server(std::move(transport)), keys(std::move(keyStore)) {}

    Task<SyncFileState> read() override;
    /// Throws SyncServerError, and what the key store throws.
    Task<> write(SyncDocument document) override;

    /// Makes the key when this is the first device. Never throws.
    Task<ServerSyncSetup> prepare();
    /// Keeps the typed key unless the service's data proves it wrong. Never throws.
    Task<ServerSyncSetup> accept(std::string typedCode);
    Task<> deleteServerData();

    bool hasKey() const { return recoveryCode().has_value(); }
    /// Nothing also when the key cannot be loaded.
    std::optional<std::string> recoveryCode() const;
    void forgetKey();

private:
    SyncFileState open(const SyncServerBlob& blob) const;

    std::shared_ptr<SyncServerTransport> server;
    std::shared_ptr<SyncKeyStore> keys;
    LockedBox<std::optional<std::int64_t>> knownRevision;
};

} // namespace nimbrel
