/*
 * Turns the user's edits into a new configuration: each operation changes a copy and hands it to
 * commit, which writes the file, replaces the state, pushes to the helper and reconciles sync.
 * Secrets travel apart from it, first to the vault and then through the courier. Other operations
 * may run during any wait, so the copy is taken after the last wait before commit. Once the file
 * is written the save stands, and a helper that refuses or is silent causes only a notice.
 */
#include "Client/ConfigurationEditor.h"

#include "Base/Collections.h"
#include "Client/ClientContext.h"
#include "DirectSets/DirectListComposer.h"
#include "Localization/L10n.h"
#include "Models/CertificateFingerprint.h"

namespace nimbrel {

namespace {

// Adding an id that is already there keeps its place and makes no duplicate.
void setMember(std::vector<UUID>& ids, UUID id, bool member) {
    if (!member) std::erase(ids, id);
    if (member && !contains(ids, id)) ids.push_back(id);
}

// The check overrides are edited elsewhere, so a draft's copy of them may be old.
void place(NimbrelConfiguration& configuration, InternalProfile profile, bool synced) {
    if (const auto* stored = configuration.profile(profile.id)) profile.checkOverrides = stored->checkOverrides;
    // While sync is off the list is left alone, so earlier choices are still there when it is
    // turned on again.
    if (configuration.iCloud.enabled) setMember(configuration.iCloud.profiles, profile.id, synced);
    configuration.upsert(std::move(profile));
}

void place(NimbrelConfiguration& configuration, ExitProfile exit, bool synced) {
    if (const auto* stored = configuration.exit(exit.id)) exit.checkOverrides = stored->checkOverrides;
    if (configuration.iCloud.enabled) setMember(configuration.iCloud.exits, exit.id, synced);
    configuration.upsert(std::move(exit));
}

} // namespace

// An invalid draft touches neither the vault nor the file. Secrets are stored before the
// configuration is written, so a failing vault leaves the configuration as it was.
template <class Change, class Draft>
Task<SaveOutcome> ConfigurationEditor::saveConnection(Draft draft) {
    if (auto issues = draft.validate(client.configuration()); !issues.empty()) co_return Save::Invalid{issues};

    UUID id = draft.profile.id;
    std::optional<SecretsChange> change;
    if (auto secrets = draft.assembledSecrets()) {
        SecretsChange entry = Change{id, *secrets};
        if (auto problem = co_await storeSecrets(id, entry)) co_return Save::Failed{*problem};
        // Asks the set and not whether this call stored anything. If a first save stores a
        // password but its file write fails, a second save finds the password unchanged in the
        // vault, yet the id is still here and the change is sent.
        if (uncommittedSecrets.contains(id)) change = entry;
    }

    // Copied only after the vault has answered, so that changes made during that wait are not
    // overwritten.
    NimbrelConfiguration next = client.configuration();
    place(next, draft.assembledProfile(), draft.synced);
    co_return co_await commit(std::move(next), std::move(change));
}

Task<std::optional<std::string>> ConfigurationEditor::storeSecrets(UUID id, SecretsChange entry) {
    auto stored = co_await client.secrets.load();
    if (!stored) co_return stored.error();
    // Equal secrets need no second write to the vault. While a store for this id is still running,
    // though, the loaded entry may be about to change, so the write goes ahead.
    if (entryOf(*stored, id) == entry && !client.secrets.isBeingStored(id)) co_return std::nullopt;
    auto problem = co_await client.secrets.store(std::move(entry));
    if (!problem) uncommittedSecrets.insert(id);
    co_return problem;
}

Task<SaveOutcome> ConfigurationEditor::save(ProfileDraft draft) {
    return saveConnection<SecretsChanges::Internal>(std::move(draft));
}

Task<SaveOutcome> ConfigurationEditor::save(ExitDraft draft) {
    return saveConnection<SecretsChanges::Exit>(std::move(draft));
}

Task<SaveOutcome> ConfigurationEditor::save(DirectListDraft draft) {
    NimbrelConfiguration next = client.configuration();
    if (auto issues = draft.validate(next); !issues.empty()) co_return Save::Invalid{issues};
    next.directList = draft.assembled();
    next.direct.comments = draft.assembledComments();
    co_return co_await commit(std::move(next), std::nullopt);
}

Task<SaveOutcome> ConfigurationEditor::trustCertificate(UUID id, std::string expected) {
    NimbrelConfiguration next = client.configuration();
    // Points into the copy, so the edit below changes nothing in the state until commit.
    auto* profile = findIf(next.profiles, [id](const InternalProfile& each) { return each.id == id; });
    if (!profile) co_return Save::Failed{tr("Подключение уже удалено")};

    const SessionSnapshot* session = client.state.session(id);
    auto reported = CertificateFingerprint::normalized(session ? session->certificateSHA256.value_or("") : "");
    if (!reported) co_return Save::Failed{client.texts().helperNoFingerprint()};
    // Both sides are normalized, so spelling makes no difference. The certificate is accepted only
    // if the session still reports the one that was expected; an expected text that does not
    // normalize counts as a mismatch, because the reported one has a value here.
    if (CertificateFingerprint::normalized(expected) != reported) {
        co_return Save::Failed{tr("Сертификат изменился, проверьте ещё раз")};
    }

    if (!contains(profile->trustedCertificates, *reported)) profile->trustedCertificates.push_back(*reported);
    SaveOutcome outcome = co_await commit(std::move(next), std::nullopt);
    // Switched on only after commit has sent the configuration with the new fingerprint to the
    // helper.
    if (isSaved(outcome)) co_await client.commands.setEnabled(id, true);
    co_return outcome;
}

Task<> ConfigurationEditor::update(std::function<void(NimbrelConfiguration&)> edit) {
    SaveOutcome outcome = co_await apply(std::move(edit));
    if (auto* failure = std::get_if<Save::Failed>(&outcome)) client.state.postError(failure->message);
}

Task<SaveOutcome> ConfigurationEditor::apply(std::function<void(NimbrelConfiguration&)> edit) {
    NimbrelConfiguration next = client.configuration();
    edit(next);
    // Clamped before the comparison, so an edit whose only effect is clamped away counts as no
    // change and writes nothing.
    next.watchdog = next.watchdog.clamped();
    if (next == client.configuration()) co_return Save::Saved{};
    co_return co_await commit(std::move(next), std::nullopt);
}

Task<> ConfigurationEditor::remove(UUID id) {
    NimbrelConfiguration next = client.configuration();
    next.remove(id);
    // The stamp stays: it is how the next merge tells a deletion from a record that it has never seen.
    std::erase(next.iCloud.profiles, id);
    std::erase(next.iCloud.exits, id);
    next.iCloud.conflicts.erase(id);
    // An id that occurs nowhere leaves the copy equal and ends here. The secrets are touched only
    // after a successful write, so a record that could not be removed keeps them.
    if (next == client.configuration() || !co_await commitOrReport(std::move(next))) co_return;

    // While the commit waited, an import, a save or sync may have brought the record back.
    if (auto problem = co_await client.secrets.forget(id)) client.state.postWarning(*problem);
    // Looked up again after the vault's wait: if the record is back, the helper must keep its
    // secrets.
    if (!client.configuration().kind(id)) co_await client.courier.deliver(SecretsChanges::Remove{id});
}

// The file goes first. If it cannot be written, the state, the helper and sync are left alone, and
// the secrets stay marked as uncommitted for the next save.
Task<SaveOutcome> ConfigurationEditor::commit(NimbrelConfiguration configuration,
                                              std::optional<SecretsChange> secrets) {
    if (auto problem = client.file.write(configuration)) co_return Save::Failed{*problem};
    // The helper keeps secrets only for what its configuration has: a new profile's come after it.
    bool isNew = secrets && !client.configuration().kind(subjectOf(*secrets));
    // Whether the record is new had to be settled above, since after this line the configuration
    // contains it.
    client.state.configuration.set(std::move(configuration));

    if (secrets) uncommittedSecrets.erase(subjectOf(*secrets));
    // This delivery and the one after the push exclude each other, so the secrets are moved from
    // only once.
    if (secrets && !isNew) co_await client.courier.deliver(std::move(*secrets));
    // Applying restarts the sessions that sync has changed, so their passwords must be there first.
    co_await client.courier.stageRemote();
    client.polling.noteConfigurationPush();
    // Built from the state and not from the argument, which has been moved from. If another commit
    // finished its write during the waits above, the newest configuration is sent.
    Delivery delivery = co_await client.send(Request::ApplyConfiguration{engineView(client.configuration())});
    if (delivery.failed()) client.state.postError(client.texts().savedButRejected(delivery.text));
    if (delivery.unreachable()) client.state.postWarning(client.texts().savedHelperSilent());
    if (secrets && isNew) co_await client.courier.deliver(std::move(*secrets));

    co_await client.sync.reconcile(/*replace=*/false, /*force=*/true);
    co_return Save::Saved{};
}

Task<bool> ConfigurationEditor::commitOrReport(NimbrelConfiguration configuration) {
    SaveOutcome outcome = co_await commit(std::move(configuration), std::nullopt);
    // The only failure to expect, as commit returns either Saved or Failed.
    if (auto* failure = std::get_if<Save::Failed>(&outcome)) client.state.postError(failure->message);
    co_return isSaved(outcome);
}

} // namespace nimbrel
