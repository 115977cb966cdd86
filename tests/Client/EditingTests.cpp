/*
 * Checks what the client changes when settings are saved, deleted, exported or imported. The same
 * data lives in the client, the settings file behind store, the vault with the secrets, and the
 * helper's copies, and the tests look at which of them change, in what order, and what stands when
 * one is slow or fails. Gates and held background work let a second edit overtake the first.
 * ClientTransfer reuses the editing fixture and adds another set of settings to import.
 */
#include "DirectSets/DirectEntryCheck.h"
#include "Models/CertificateFingerprint.h"
#include "support/Client/ClientFixture.h"

namespace nimbrel::test {
namespace {

struct ClientEditing : ClientFixture {
    void SetUp() override { startWith(); }
};

TEST_F(ClientEditing, SendsOnlyAChangedSecretAndSendsItFirst) {
    EXPECT_TRUE(isSaved(savePassword("correct horse")));
    EXPECT_THAT(helper->takeCalls(), ElementsAre("applyConfiguration"));
    // A trailing space is part of a password, so this counts as a change. The secret goes first,
    // so the helper knows it when the new configuration arrives.
    EXPECT_TRUE(isSaved(savePassword("correct horse ")));
    EXPECT_THAT(helper->takeCalls(), ElementsAre("updateSecrets", "applyConfiguration"));

    ExitDraft exit(sampleExit(), sampleSecrets().ofExit(vps), false, false);
    // Keys, unlike passwords, are trimmed: the added line break changes nothing and no secret is
    // sent. The space before the preshared key below is dropped in the same way.
    exit.privateKey += "\n";
    EXPECT_TRUE(isSaved(run(client->save(exit))));
    EXPECT_THAT(helper->takeCalls(), ElementsAre("applyConfiguration"));
    exit.presharedKey = " " + sampleKey(3);
    EXPECT_TRUE(isSaved(run(client->save(exit))));

    EXPECT_EQ(vault->stored, (SecretsBundle{{{office, {"correct horse "}}}, {{vps, {sampleKey(0xEE), sampleKey(3)}}}}));
    EXPECT_EQ(helper->secrets, vault->stored);
}

TEST_F(ClientEditing, ADraftWithoutSecretsLeavesTheVaultAlone) {
    // The empty second argument stands for secrets that were not loaded. Saving such a draft must
    // not touch the vault, neither reading nor writing it.
    ProfileDraft draft(sampleProfile(), std::nullopt, false, true);
    draft.profile.name = "Renamed";
    EXPECT_TRUE(isSaved(run(client->save(draft))));
    EXPECT_EQ(store->saved().profiles.at(0).name, "Renamed");
    EXPECT_EQ(store->saved().iCloud, ICloudSyncBook{}) << "sync is off";
    EXPECT_EQ(helper->configuration, store->saved());
    EXPECT_EQ(vault->reads + vault->writes, 0);
}

TEST_F(ClientEditing, AnInvalidDraftChangesNothing) {
    ProfileDraft profile = draftOf(office, "new");
    profile.profile.host = "";
    DirectListDraft list(DirectList{{"10.1.0.0/16"}, {}});
    // The outcome carries the same findings as validate, so the editor can show them, and the save
    // stops before it reaches the vault or the helper.
    EXPECT_EQ(run(client->save(profile)), SaveOutcome(Save::Invalid{profile.validate(sampleConfiguration())}));
    EXPECT_EQ(run(client->save(list)), SaveOutcome(Save::Invalid{list.validate(sampleConfiguration())}));
    EXPECT_EQ(vault->writes, 0);
    EXPECT_THAT(helper->calls, IsEmpty());
}

TEST_F(ClientEditing, TheHelpersRefusalsAreNoticesAndTheSaveStands) {
    // Both calls are refused, yet the profile stays in the file: a refusal is reported and does
    // not undo the save.
    helper->answers = {{"updateSecrets", Response::Failure{"A"}}, {"applyConfiguration", Response::Failure{"B"}}};
    EXPECT_TRUE(isSaved(run(client->save(draftOf(uuid(2), "new")))));
    EXPECT_EQ(store->saved().profiles.size(), 2);
    EXPECT_THAT(notices(),
                ElementsAre("error: " + texts.savedButRejected("B"), "error: " + texts.helperRejectedSecret("A")));

    helper->calls.clear();
    // Only a snapshot is asked for. If the refused configuration still counted as unsent, the
    // refresh would push it again.
    run(client->refresh());
    EXPECT_THAT(helper->calls, ElementsAre("snapshot")) << "the save counts as a push";
}

TEST_F(ClientEditing, KeepsCheckOverridesThatAreEditedWhileTheSaveWaitsForTheVault) {
    CheckOverrides overrides({{allCases<CheckKind>()[0], CheckOverride::off}});
    // Both saves stop at the vault with drafts that still hold the old overrides. The update below
    // changes the overrides in the meantime, so the saves have to take them from the current
    // configuration when they write, not from their drafts.
    background.hold();
    Started profile(queue, client->save(draftOf(office, "new")));
    Started exit(queue, client->save(ExitDraft(sampleExit(), ExitSecrets{sampleKey(4), ""}, false, false)));
    run(client->update(
        [&](auto& edited) { edited.profiles[0].checkOverrides = edited.exits[0].checkOverrides = overrides; }));
    releaseBackground();
    EXPECT_TRUE(isSaved(profile.result()) && isSaved(exit.result()));
    EXPECT_EQ(store->saved().profiles[0].checkOverrides, overrides);
    EXPECT_EQ(store->saved().exits[0].checkOverrides, overrides);
}

TEST_F(ClientEditing, ASlowSaveDoesNotPushOverALaterEdit) {
    // The save stops while its secret is being sent, and the edit below passes it. When the save
    // goes on, it must not send the configuration as it was before that edit.
    helper->gates["updateSecrets"].close();
    Started slow(queue, client->save(draftOf(office, "new")));
    run(client->update([](auto& edited) { edited.watchdog.periodSeconds = 1000; }));
    helper->gates["updateSecrets"].open();
    queue.runPending();
    EXPECT_EQ(helper->configuration.watchdog.periodSeconds, 300);
}

TEST_F(ClientEditing, SavesTheFlatListWithItsComments) {
    DirectListDraft draft(client->configuration());
    // The text after the # is a comment: it is kept in the stored settings, while the helper gets
    // the bare domain in lower case.
    draft.domainsText = "Bank.example # mine";
    EXPECT_TRUE(isSaved(run(client->save(draft))));
    EXPECT_THAT(helper->configuration.directList.domains, ElementsAre("bank.example"));
    EXPECT_EQ(store->saved().direct.comment("bank.example"), "mine");
}

TEST_F(ClientEditing, TrustsOnlyTheCertificateThatTheHelperReports) {
    const std::string reported = sampleFingerprint('b');
    auto trust = [&](UUID id, const std::string& shown) { return run(client->trustCertificate(id, shown)); };
    // Nothing is trusted for an id without a profile, nor for a profile whose certificate the
    // helper has not reported.
    EXPECT_EQ(trust(uuid(77), reported), SaveOutcome(Save::Failed{"Подключение уже удалено"}));
    EXPECT_EQ(trust(office, reported), SaveOutcome(Save::Failed{texts.helperNoFingerprint()}));

    helper->sessions[office].certificateSHA256 = reported;
    // The fingerprint reaches the client with the snapshot, so the refresh has to come before the
    // next attempts.
    run(client->refresh());
    // The user was shown another certificate than the one now reported, so the consent does not
    // apply to it.
    EXPECT_EQ(trust(office, sampleFingerprint('c')),
              SaveOutcome(Save::Failed{"Сертификат изменился, проверьте ещё раз"}));
    // If the trust cannot be written, the connection is not switched on either.
    store->unwritable = true;
    EXPECT_FALSE(isSaved(trust(office, reported)));
    EXPECT_FALSE(client->isOn(office));

    store->unwritable = false;
    // The form made for display is accepted as well and matched to the reported one. Trusting
    // twice leaves a single entry, which the count below checks.
    EXPECT_TRUE(isSaved(trust(office, CertificateFingerprint::display(reported))));
    EXPECT_TRUE(isSaved(trust(office, reported)));
    EXPECT_EQ(std::ranges::count(helper->configuration.profiles[0].trustedCertificates, reported), 1);
    EXPECT_TRUE(client->isOn(office));
}

TEST_F(ClientEditing, DeletesTheSecretsOnlyOnceTheProfileIsGone) {
    // An id that does not exist is passed over without a call to the helper or a notice.
    run(client->remove(uuid(77)));
    store->unwritable = true;
    // The profile stays because the file cannot be written, so its password has to stay too;
    // removing the secret first would leave a profile that cannot connect.
    run(client->remove(office));
    EXPECT_THAT(helper->calls, IsEmpty());
    EXPECT_EQ(vault->stored, sampleSecrets());

    store->unwritable = false;
    run(client->remove(office));
    // The reverse of saving: the configuration without the profile goes first and the secrets
    // follow, so the helper does not hold a profile whose secret is gone.
    EXPECT_THAT(helper->takeCalls(), ElementsAre("applyConfiguration", "updateSecrets"));
    EXPECT_THAT(vault->stored.internals, IsEmpty());

    // A vault that cannot be written does not stop the deletion in the file and the helper. It
    // leaves a warning, not an error.
    vault->unwritable = true;
    run(client->remove(vps));
    EXPECT_EQ(helper->secrets, SecretsBundle{});
    EXPECT_EQ(store->saved(), NimbrelConfiguration{});
    EXPECT_THAT(notices(), ElementsAre("error: Не удалось записать profiles.json: disk full",
                                       "warning: " + texts.secretsWriteFailed("full")));
}

TEST_F(ClientEditing, ASaveThatOutlastsADeletionKeepsItsPassword) {
    run(client->retrySecrets());
    // Both commands start before the held work goes on. The save ends last and puts the profile
    // back, so the deletion must not take away the password that goes with it.
    background.hold();
    Started save(queue, client->save(draftOf(office, "new")));
    Started removal(queue, client->remove(office));
    releaseBackground();
    // Without the profile in the file the checks on its password would mean nothing, so the test
    // stops here if the deletion won.
    ASSERT_TRUE(isSaved(save.result()) && store->saved().profile(office));
    EXPECT_EQ(vault->stored.ofProfile(office).password, "new");
    EXPECT_EQ(helper->secrets.ofProfile(office).password, "new");
}

TEST_F(ClientEditing, OwnSetsAreCheckedCleanedAndSentAsOneList) {
    // The result is the text of a refusal, or empty when the set was accepted, so EXPECT_FALSE
    // stands for success.
    auto save = [&](OwnDirectSet set) { return run(client->saveOwnSet(std::move(set))); };
    // Name and comment are trimmed and the domain is put in lower case. That makes the two entries
    // equal, and the first one stays with its comment.
    EXPECT_FALSE(save({uuid(20), " Банки ", true, {{"Bank.example", " first\n"}, {"bank.example", "second"}}}));
    EXPECT_FALSE(save({uuid(21), "Shops", true, {{"45.7.0.0/16", ""}}}));
    EXPECT_EQ(store->saved().direct.ownSets.at(0),
              (OwnDirectSet{uuid(20), "Банки", true, {{"bank.example", "first"}}}));
    // The helper knows no sets: the entries of both arrive merged, networks and domains apart.
    EXPECT_EQ(helper->configuration.directList, (DirectList{{"45.7.0.0/16"}, {"bank.example"}}));

    helper->calls.clear();
    EXPECT_EQ(save({uuid(22), " \t"}), "Укажите название набора");
    // Names are compared without regard to case, so this one clashes with the set 20 saved above.
    EXPECT_EQ(save({uuid(22), "банки"}), "Набор с таким названием уже есть");
    // One bad entry refuses the whole set, with the message of the entry check, and the good entry
    // is not saved either.
    EXPECT_EQ(save({uuid(22), "Bad", true, {{"ok.example", ""}, {"?!", ""}}}),
              DirectEntryCheck::check("?!").error().message);
    // Set 22 was refused each time and does not exist, so switching or deleting it sends nothing.
    run(client->setOwnSet(uuid(22), false));
    run(client->deleteOwnSet(uuid(22)));
    EXPECT_THAT(helper->calls, IsEmpty());

    // The same id replaces the set, and its own former name does not count as a clash.
    EXPECT_FALSE(save({uuid(20), "банки", true, {{"other.example", ""}}}));
    run(client->setOwnSet(uuid(21), false));
    EXPECT_EQ(helper->configuration.directList, (DirectList{{}, {"other.example"}}));
    run(client->deleteOwnSet(uuid(20)));
    EXPECT_EQ(client->directSettings().ownSets.at(0).id, uuid(21));

    // Enabling a set again moves it to the end: a, b, c and then a give b, c, a, and without c
    // there remain b, a.
    for (auto id : {"a", "b", "c", "a"}) run(client->setCatalogSet(id, true));
    run(client->setCatalogSet("c", false));
    EXPECT_THAT(store->saved().direct.enabledCatalogSets, ElementsAre("b", "a"));
}

TEST_F(ClientEditing, AnOwnSetThatCannotBeWrittenIsNotAccepted) {
    store->unwritable = true;
    EXPECT_EQ(run(client->saveOwnSet({uuid(20), "Банки", true, {{"bank.example", ""}}})),
              "Не удалось записать profiles.json: disk full");
    // The new set is also taken back in memory; otherwise the client would show a set that is not
    // in the file.
    EXPECT_THAT(client->directSettings().ownSets, IsEmpty());
    EXPECT_THAT(helper->calls, IsEmpty());
    EXPECT_THAT(notices(), IsEmpty()) << "the editor shows the failure itself";

    store->unwritable = false;
    EXPECT_EQ(run(client->saveOwnSet({uuid(20), "Банки", true, {{"bank.example", ""}}})), std::nullopt);
    EXPECT_EQ(store->saved().direct.ownSets.size(), 1);
}

struct ClientTransfer : ClientEditing {
    // The profile differs from the sample one, but the exit is the same, so an import replaces the
    // profile and meets an exit that is already there.
    static SettingsDocument otherSettings() {
        NimbrelConfiguration configuration{.profiles = {sampleProfile(2)}, .exits = {sampleExit()}};
        return {configuration, sampleSecrets(configuration)};
    }
    // Reads the error directly, so it suits only imports that are meant to fail.
    std::string importFailure() { return run(client->importDocument(otherSettings())).error().message; }
};

TEST_F(ClientTransfer, ExportThenImportKeepsTheSecretsAndTheEnabledOwnSets) {
    run(client->updateDirect([](DirectSettings& direct) {
        // One set is on and one off, and a catalog set is enabled beside them, to show which of
        // the three the document carries.
        direct.ownSets = {{uuid(20), "On", true, {{"bank.example", ""}, {"45.7.0.0/16", ""}}},
                          {uuid(21), "Off", false, {{"off.example", ""}}}};
        direct.catalog = CachedCatalog{.sets = {{.id = "video", .entries = {{"video.example", ""}}}}};
        direct.enabledCatalogSets = {"video"};
    }));
    auto document = SettingsDocument::decode(run(client->exportDocument(queue.clock.now())).value()).value();
    EXPECT_EQ(document.exportedAt, queue.clock.now());

    ClientDevice other;
    // The second device starts without the first profile, so whatever matches afterwards came from
    // the document.
    other.startWith(otherSettings().configuration);
    EXPECT_TRUE(other.run(other.client->importDocument(document)));
    NimbrelConfiguration expected = sampleConfiguration();
    // Only the entries of the enabled own set arrive, as a plain list; the sets themselves, the
    // one that was off and the catalog do not.
    expected.directList = {{"45.7.0.0/16"}, {"bank.example"}};
    EXPECT_EQ(other.store->saved(), expected);
    EXPECT_EQ(other.vault->stored, sampleSecrets());
    EXPECT_THAT(other.helper->calls, ElementsAre("replaceAll", "snapshot"));

    // An export that left the secrets out would look complete, so an unreadable vault fails it
    // instead.
    vault->unreadable = true;
    EXPECT_EQ(run(client->exportDocument({})).error().message, texts.secretsReadFailed("denied"));
}

TEST_F(ClientTransfer, AnImportThatTheHelperDoesNotTakeChangesNothing) {
    helper->answers["replaceAll"] = Response::Failure{"no"};
    // Three ways to fail with a message each: the helper refuses, it does not answer, or the
    // refresh has already found it down.
    EXPECT_EQ(importFailure(), texts.importRejected("no"));
    helper->down = true;
    EXPECT_EQ(importFailure(), texts.importNoAnswer("no socket"));
    run(client->refresh());
    EXPECT_EQ(importFailure(), texts.importHelperDown());
    EXPECT_EQ(client->configuration(), sampleConfiguration());
    EXPECT_EQ(vault->writes, 0);
}

TEST_F(ClientTransfer, APollThatOvertakesTheAnswerDoesNotPushTheOldSettingsBack) {
    // The helper has taken the new settings, but its answer is held, so the client still has the
    // old ones. The refresh sees the difference and must not repair it by sending the old
    // configuration.
    helper->gates["replaceAll"].close();
    Started importing(queue, client->importDocument(otherSettings()));
    run(client->refresh());
    EXPECT_EQ(helper->configuration, otherSettings().configuration);
}

TEST_F(ClientTransfer, ASlowDeletionLeavesTheKeysOfAnExitThatWasImportedAgain) {
    // The deletion waits for the helper while the import brings the same exit back with its keys.
    // When it goes on, it has to notice this and leave the keys alone.
    helper->gates["applyConfiguration"].close();
    Started removal(queue, client->remove(vps));
    ASSERT_TRUE(run(client->importDocument(otherSettings())));
    helper->gates["applyConfiguration"].open();
    queue.runPending();
    ASSERT_TRUE(removal.isDone());
    EXPECT_EQ(vault->stored, otherSettings().secrets);
    EXPECT_EQ(helper->secrets, otherSettings().secrets);
}

TEST_F(ClientTransfer, AnAcceptedImportStandsWhateverFailsAfterIt) {
    run(client->update([](NimbrelConfiguration& edited) {
        // Both items are in the sync book. The import contains vps but not office, so the book
        // keeps the exit with its stamp and drops the profile and the conflict.
        edited.iCloud = {
            .profiles = {office}, .exits = {vps}, .stamps = {{office, {}}, {vps, {}}}, .conflicts = {{vps, "x"}}};
    }));
    // The helper accepts the import and then both local writes fail. The message names both
    // failures after one heading, and the client goes on with the imported settings, which the
    // helper already uses.
    store->unwritable = vault->unwritable = true;
    EXPECT_EQ(importFailure(), texts.importAcceptedBut() + "Не удалось записать profiles.json: disk full\n" +
                                   texts.secretsWriteFailed("full"));
    EXPECT_EQ(client->configuration().profiles, otherSettings().configuration.profiles);
    EXPECT_EQ(client->configuration().iCloud, (ICloudSyncBook{.exits = {vps}, .stamps = {{vps, {}}}}));
    // The vault still cannot be written and holds the old secrets, so the password of the imported
    // profile has to come from what the client keeps in memory.
    run(client->retrySecrets());
    EXPECT_EQ(run(client->internalSecrets(uuid(2))), InternalSecrets{"correct horse"});
}

} // namespace
} // namespace nimbrel::test
