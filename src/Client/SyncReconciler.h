#pragma once

#include <functional>

#include "Base/Completion.h"
#include "Sync/SyncFileTransport.h"
#include "Sync/SyncMerger.h"

namespace nimbrel {

struct ClientContext;

/// Keeps the configuration and the secrets in step with the synced document, one pass at a time.
class SyncReconciler {
public:
    explicit SyncReconciler(ClientContext& context) : client(context) {}

    std::function<Task<>()> onCloudReconcile;

    /// However many requests come during a pass, they add one more.
    Task<> reconcile(bool replace, bool force);

    /// Whether this computer's settings are to win the next merge, whenever one can run.
    void setReplacePending(bool replace) { replacePending = replace; }
    /// The next request need not wait for the web service's poll interval.
    void resetServerPolling();
    /// False, with nothing changed, while sync is on.
    bool settleIfOff();

private:
    const ICloudSyncBook& book() const;
    void showStatus(ICloudSyncStatus status);
    void showStatus(const SyncPhase& phase, std::string line) { showStatus({phase, {}, std::move(line)}); }
    void editBook(const std::function<void(ICloudSyncBook&)>& edit);
    void saveConfiguration();

    Task<> drain();
    Task<> reconcileOnce();
    Task<bool> haveSecrets();
    Task<> switchOffAfterErasure();
    Task<> merge(SyncTransportKind kind, SyncFileState file);
    SyncFileTransport* filesOf(SyncTransportKind kind) const;
    Task<> upload(SyncTransportKind kind, SyncMergeResult result, Date now);
    void markServerAgreed();
    void retryAfterConflict(const std::exception& error);
    Task<> tellApplication();

    ClientContext& client;
    /// Present while passes run.
    std::optional<Completion<>> drained;
    bool passWanted = false;
    bool replacePending = false;
    std::optional<Date> lastServerPass;
    int conflictRetries = 0;
};

} // namespace nimbrel
