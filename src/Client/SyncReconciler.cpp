/*
 * Runs sync passes: each reads the synced document, merges it with the configuration and secrets,
 * stores the result here and uploads a new document if the merger made one. Requests only set
 * flags and wait for `drain`, the single loop that runs the passes. Nearly every step can suspend,
 * and sync may be switched off meanwhile, so `settleIfOff` is asked again after waits. Changes to
 * the sync book go through `editBook`, which applies them to the current configuration rather than
 * to a copy from before a wait.
 */
#include "Client/SyncReconciler.h"

#include "Client/ClientContext.h"
#include "Localization/L10n.h"
#include "Sync/SyncTexts.h"

namespace nimbrel {

Task<> SyncReconciler::reconcile(bool replace, bool force) {
    if (settleIfOff()) co_return;
    bool tooSoon = book().transport == SyncTransportKind::server &&
                   !client.hasPassed(ClientIntervals::serverReconcileInterval, lastServerPass);
    if (tooSoon && !force && !replace) co_return;

    // Adds to an earlier request: a plain one that follows must not cancel a replacement still
    // waiting for its merge.
    replacePending |= replace;
    passWanted = true;
    if (!drained) {
        drained.emplace();
        client.tasks.spawn(drain());
    }
    // The loop waits for the callback, so the callback's own requests must not wait for the loop. Anybody else's
    // request, made while the callback waits, is still answered after its pass.
    if (co_await TaskMark() != &onCloudReconcile) co_await *drained;
}

void SyncReconciler::resetServerPolling() {
    lastServerPass.reset();
    conflictRetries = 0;
}

bool SyncReconciler::settleIfOff() {
    if (book().enabled) return false;
    replacePending = false;
    client.state.syncStatus.set(ICloudSyncStatus::off());
    return true;
}

Task<> SyncReconciler::drain() {
    while (std::exchange(passWanted, false)) co_await reconcileOnce();
    // Emptied before completion, so that a resumed waiter who calls `reconcile` starts a new loop
    // instead of waiting for this finished one.
    std::exchange(drained, std::nullopt)->complete();
}

Task<> SyncReconciler::reconcileOnce() {
    if (settleIfOff() || client.file.lockedBecause()) co_return;
    SyncTransportKind kind = book().transport;
    SyncFileTransport* files = filesOf(kind);
    if (!files) co_return showStatus(SyncState::Unreadable{}, ICloudSyncText::unreadable());
    // Noted before the read, so a pass that fails counts towards the interval too.
    if (kind == SyncTransportKind::server) lastServerPass = client.now();
    // A merge without the secrets would take them for deleted.
    if (!co_await haveSecrets()) co_return showStatus(SyncState::WaitingUpload{}, ICloudSyncText::waiting());

    SyncFileState file = co_await files->read();
    if (settleIfOff()) co_return;
    // Only a server that had agreed before can have been erased elsewhere. Without that agreement
    // the erased state goes to the merge like any other.
    if (kind == SyncTransportKind::server && book().serverAgreed && std::holds_alternative<SyncState::Erased>(file)) {
        co_await switchOffAfterErasure();
    } else {
        co_await merge(kind, std::move(file));
    }
}

Task<bool> SyncReconciler::haveSecrets() {
    // After a recent failure the vault is left alone until the retry interval has passed; a cached
    // bundle is used regardless.
    if (!client.secrets.cached() && client.secrets.isDenied()) co_return false;
    co_return (co_await client.secrets.load()).has_value();
}

Task<> SyncReconciler::switchOffAfterErasure() {
    // Has to come before `settleIfOff`, which does nothing while sync is on.
    editBook([](ICloudSyncBook& edited) { edited.enabled = edited.serverAgreed = false; });
    resetServerPolling();
    settleIfOff();
    client.state.postWarning(ServerSyncText::erasedElsewhere());
    co_await tellApplication();
}

Task<> SyncReconciler::merge(SyncTransportKind kind, SyncFileState file) {
    Date now = client.now();
    // The order matters: with a blocked file the exchange is not reached, and the replacement
    // stays pending for a later pass.
    bool replace = !blockingPhase(file) && std::exchange(replacePending, false);
    // From here until the results are in the state there is no `co_await`, so no edit can slip in
    // between the merger's input and its output and be overwritten.
    SyncMergeResult result = SyncMerger::merge(
        {client.configuration(), client.secrets.settled(), file, client.environment.computerName(), now, replace});

    // Compared before the state takes the result, after which the two would be equal.
    bool configurationChanged = result.configuration != client.configuration();
    bool secretsChanged = client.secrets.replace(result.secrets);
    if (result.remoteApplied) client.courier.noteRemoteChange();
    client.state.configuration.set(result.configuration);
    showStatus(result.status);

    // The secrets reach the disk before their stamps: an old password under a new stamp would pass for a local edit.
    if (secretsChanged || client.secrets.isUnsavedAndDue()) {
        // A failed write only warns; the pass goes on, and the secrets stay marked as unsaved for
        // a later attempt.
        if (auto problem = co_await client.secrets.persist()) client.state.postWarning(*problem);
    }
    if (configurationChanged) saveConfiguration();

    if (result.document) {
        co_await upload(kind, result, now);
    } else if (kind == SyncTransportKind::server && std::holds_alternative<SyncState::Document>(file)) {
        markServerAgreed();
    }
    if (result.remoteApplied && (co_await client.courier.stageRemote()).unreachable()) {
        client.state.postWarning(
            tr("Профиль из iCloud сохранён. Помощник сейчас не отвечает и получит его, когда появится."));
    }
    if (configurationChanged || secretsChanged) co_await tellApplication();
}

Task<> SyncReconciler::upload(SyncTransportKind kind, SyncMergeResult result, Date now) {
    // Sync may have been switched off while the secrets were being written.
    if (settleIfOff()) co_return;
    try {
        co_await filesOf(kind)->write(*result.document);
    } catch (const std::exception& error) {
        // The failure ends here, so `merge` still hands the remote changes to the helper.
        showStatus(SyncMerger::markWaiting(result.status, result.uploaded));
        if (kind == SyncTransportKind::server) retryAfterConflict(error);
        co_return;
    }
    conflictRetries = 0;
    SyncMergeResult agreed = SyncMerger::markAgreed(std::move(result), now);
    // Only the time is taken over. The configuration may have been edited during the upload, and
    // the merge result would undo that.
    editBook([&](ICloudSyncBook& edited) { edited.lastAgreedAt = agreed.configuration.iCloud.lastAgreedAt; });
    if (kind == SyncTransportKind::server) markServerAgreed();
    showStatus(agreed.status);
}

void SyncReconciler::retryAfterConflict(const std::exception& error) {
    constexpr int mostRetries = 3;
    const auto* refusal = dynamic_cast<const SyncServerError*>(&error);
    // Conflicts one to three each ask for another pass; the fourth finds the counter at 3, sets it
    // to zero and gives up. Any other error also ends the series.
    if (!refusal || refusal->kind != SyncServerError::Kind::conflict || conflictRetries == mostRetries) {
        conflictRetries = 0;
        return;
    }
    ++conflictRetries;
    // `drain` is still running this pass and sees the flag when it returns.
    passWanted = true;
}

void SyncReconciler::markServerAgreed() {
    if (book().enabled) editBook([](ICloudSyncBook& edited) { edited.serverAgreed = true; });
}

Task<> SyncReconciler::tellApplication() {
    // A copy, so that the callable lives through the wait even if the member is assigned anew.
    auto callback = onCloudReconcile;
    if (!callback) co_return;
    // The mark lasts as long as this task, and reaches only what the callback awaits.
    co_await MarkTask(&onCloudReconcile);
    co_await callback();
}

const ICloudSyncBook& SyncReconciler::book() const {
    return client.configuration().iCloud;
}

SyncFileTransport* SyncReconciler::filesOf(SyncTransportKind kind) const {
    if (kind == SyncTransportKind::server) return client.environment.serverSync.get();
    return client.environment.syncFiles.get();
}

/// Sync may have been switched off while the pass waited.
void SyncReconciler::showStatus(ICloudSyncStatus status) {
    if (!settleIfOff()) client.state.syncStatus.set(std::move(status));
}

void SyncReconciler::editBook(const std::function<void(ICloudSyncBook&)>& edit) {
    ICloudSyncBook edited = book();
    edit(edited);
    // An edit without effect neither touches the state nor writes the file.
    if (edited == book()) return;
    client.state.configuration.edit([&](NimbrelConfiguration& configuration) { configuration.iCloud = edited; });
    saveConfiguration();
}

void SyncReconciler::saveConfiguration() {
    if (auto problem = client.file.write(client.configuration())) client.state.postError(*problem);
}

} // namespace nimbrel
