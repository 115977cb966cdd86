/*
 * Tests synchronization between two computers, first through one shared set of files and then
 * through a server. Each computer has its own store, vault and helper, and a change saved on one
 * reaches the other when that one runs a pass. Tests close a gate or hold the background pool to
 * stop a pass midway, and then check how far the vault, the profile file, the upload and the
 * helper have got. That order matters: a merged password is stored before its stamp, and both
 * before the upload.
 */
#include "Sync/SyncTexts.h"
#include "support/Client/ClientFixture.h"
#include "support/Gate.h"

namespace nimbrel::test {
namespace {

template <class Phase>
bool isIn(const ClientDevice& device) {
    return std::holds_alternative<Phase>(device.client->syncStatus().phase);
}

void sync(ClientDevice& device) {
    // The second argument forces the pass, so the minute between server polls does not suppress
    // it.
    device.run(device.client->reconcileICloud(false, true));
}

/// This computer and a laptop, in agreement through one file.
struct ClientSync : ClientFixture {
    void SetUp() override {
        NimbrelConfiguration configuration = sampleConfiguration();
        configuration.iCloud.setEnabled(true, {office}, {vps});
        // Both computers now use the same files object, so a failure or an obstacle set on it
        // affects both of them.
        laptop.files = files;
        // The cast gives both list elements the same pointer type, without which the list's type
        // could not be deduced.
        for (ClientDevice* device : {static_cast<ClientDevice*>(this), &laptop}) {
            device->startWith(configuration);
            // One pass on each side brings them into agreement. The recorded calls and reads are
            // then cleared, so a test counts its own.
            sync(*device);
            device->helper->calls.clear();
        }
        files->reads = 0;
    }

    /// The laptop changes the password, and the next pass here has something of its own to upload.
    void prepareTwoWayPass() {
        // The obstacle keeps this computer's new profile from being uploaded by its own save.
        files->obstacle = SyncState::Offline{"no network"};
        run(client->save(draftOf(uuid(2), "mine")));
        // The files are shared, so the obstacle has to go before the laptop saves, or its password
        // would not be uploaded either.
        files->obstacle.reset();
        laptop.savePassword("remote");
    }

    ClientDevice laptop;
};

TEST_F(ClientSync, CarriesEditsAndDeletionsToTheOtherComputersHelper) {
    laptop.run(laptop.client->save(laptop.draftOf(uuid(2), "two")));
    laptop.run(laptop.client->remove(office));
    sync(*this);
    // The new profile and the deletion reach the helper in a single request.
    EXPECT_THAT(helper->takeCalls(), ElementsAre("stageRemote"));
    EXPECT_EQ(store->saved().profiles, laptop.store->saved().profiles);
    EXPECT_EQ(helper->configuration.profiles, store->saved().profiles);
    EXPECT_EQ(vault->stored, laptop.vault->stored);
    EXPECT_EQ(helper->secrets, vault->stored);
    EXPECT_TRUE(isIn<SyncState::Agreed>(*this));

    auto writes = std::pair(vault->writes, files->writes);
    sync(*this);
    // A pass that finds both sides in agreement writes nothing, so the computers do not keep
    // answering each other's uploads.
    EXPECT_EQ(std::pair(vault->writes, files->writes), writes);
    EXPECT_THAT(helper->calls, IsEmpty());

    ProfileDraft local = draftOf(uuid(2), "two");
    local.synced = false;
    run(client->save(local));
    // The office was deleted above and the other profile has just left synchronization, so no
    // profile is left in the set.
    EXPECT_THAT(store->saved().iCloud.profiles, IsEmpty());
}

TEST_F(ClientSync, RequestsDuringAPassShareOneMore) {
    files->readGate.close();
    Started first(queue, client->reconcileICloud());
    Started second(queue, client->reconcileICloud());
    Started third(queue, client->reconcileICloud());
    // Takes the read that waits at the gate. The gate is closed again before this read is let go,
    // so the next pass stops at its own read.
    Completion<> firstRead = files->readGate.detain();
    files->readGate.close();
    firstRead.complete();
    queue.runPending();
    EXPECT_FALSE(first.isDone());

    files->readGate.open();
    queue.runPending();
    EXPECT_TRUE(first.isDone() && second.isDone() && third.isDone());
    // The two requests made during the first pass share the second one: three requests, two reads.
    EXPECT_EQ(files->reads, 2);
}

TEST_F(ClientSync, NeverMergesWithoutTheSecretsOrATransport) {
    vault->unreadable = true;
    launch();
    sync(*this);
    vault->unreadable = false;
    // The vault works again, but the client waits 300 seconds after a denied read. Until then it
    // has no secrets to merge, so the pass does not even read the files.
    queue.advance(299);
    sync(*this);
    EXPECT_TRUE(isIn<SyncState::WaitingUpload>(*this));
    EXPECT_EQ(files->reads, 0);
    queue.advance(1);
    sync(*this);
    EXPECT_TRUE(isIn<SyncState::Agreed>(*this));

    files.reset();
    launch();
    sync(*this);
    EXPECT_TRUE(isIn<SyncState::Unreadable>(*this));
}

TEST_F(ClientSync, AFailedUploadLeavesTheItemPending) {
    files->writeFailure = std::make_exception_ptr(std::runtime_error("quota"));
    // The save counts as done although the upload failed, and the badge shows that the upload is
    // still owed.
    EXPECT_TRUE(isSaved(savePassword("new")));
    EXPECT_EQ(client->syncStatus().badges.at(office), SyncBadge::pending);
    files->writeFailure = nullptr;
    // This computer has to upload before the laptop reads, so the order of the two passes matters.
    sync(*this);
    sync(laptop);
    EXPECT_EQ(laptop.vault->stored.ofProfile(office).password, "new");
}

TEST_F(ClientSync, StagesLaterWhatASilentHelperMissedAndRestartsNothing) {
    ProfileDraft draft = laptop.draftOf(office, "remote");
    draft.profile.username = "bob";
    laptop.run(laptop.client->save(draft));
    helper->down = true;
    sync(*this);
    run(client->refresh());
    EXPECT_THAT(notices(), ElementsAre(testing::StartsWith("warning: Профиль из iCloud сохранён.")));

    helper->down = false;
    helper->calls.clear();
    run(client->refresh());
    run(client->refresh());
    // The merged profile is staged once the helper answers again. The second refresh asks for a
    // snapshot alone, so it is not staged twice.
    EXPECT_THAT(helper->calls, ElementsAre("hello", "snapshot", "stageRemote", "snapshot"));
    EXPECT_EQ(helper->secrets.ofProfile(office).password, "remote");
}

TEST_F(ClientSync, ReportsWhatFailsAfterAMergeAndStoresTheSecretsLater) {
    laptop.savePassword("remote");
    helper->answers["stageRemote"] = Response::Failure{"no"};
    // The vault, the profile file and the helper all refuse in the same pass. One failure must not
    // hide the next, so three notices are expected.
    vault->unwritable = store->unwritable = true;
    sync(*this);
    EXPECT_THAT(notices(), ElementsAre("warning: " + texts.secretsWriteFailed("full"),
                                       "error: Не удалось записать profiles.json: disk full",
                                       "error: Помощник не принял профиль из iCloud: no"));
    vault->unwritable = false;
    // The merged password is written to the vault 300 seconds after the failure: at 299 the old
    // one is still stored, and one second later the new one.
    for (auto [wait, password] : {std::pair{299, "correct horse"}, {1, "remote"}}) {
        queue.advance(wait);
        sync(*this);
        EXPECT_EQ(vault->stored.ofProfile(office).password, password);
    }
}

TEST_F(ClientSync, APassKeepsTheSecretOfANewProfileThatIsStillBeingSaved) {
    // Holding the pool stops the save midway, so the pass starts while the new profile is not yet
    // settled.
    background.hold();
    Started save(queue, client->save(draftOf(uuid(2), "two")));
    Started pass(queue, client->reconcileICloud());
    releaseBackground();
    EXPECT_TRUE(isSaved(save.result()));
    EXPECT_EQ(vault->stored.ofProfile(uuid(2)).password, "two");
    // The helper keeps no secret for a profile that it does not know yet.
    EXPECT_THAT(helper->calls, ElementsAre("applyConfiguration", "updateSecrets"));
    sync(laptop);
    EXPECT_EQ(laptop.vault->stored.ofProfile(uuid(2)).password, "two");
}

TEST_F(ClientSync, StoresAMergedPasswordBeforeItsStampAndBeforeTheUpload) {
    prepareTwoWayPass();
    SyncStamp oldStamp = store->saved().iCloud.stamps.at(office);
    background.hold();
    files->writeGate.close();
    Started pass(queue, client->reconcileICloud());
    // The vault write is still held, so the stamp must be the old one. A stamp saved earlier would
    // mark the old password as the merged one.
    EXPECT_EQ(store->saved().iCloud.stamps.at(office), oldStamp);

    releaseBackground();
    // The pass now waits at the closed write gate, which shows that the password and the stamp
    // were stored before the upload ended.
    ASSERT_FALSE(pass.isDone());
    EXPECT_EQ(vault->stored.ofProfile(office).password, "remote");
    EXPECT_NE(store->saved().iCloud.stamps.at(office), oldStamp);
}

TEST_F(ClientSync, AnEditDuringTheUploadDoesNotRestartASessionWithTheOldPassword) {
    prepareTwoWayPass();
    files->writeGate.close();
    Started pass(queue, client->reconcileICloud());
    helper->calls.clear();
    Started edit(queue, client->setCatalogSet("video", true));
    // The edit is sent while the upload still hangs. The merged profile is staged first, so the
    // helper has the new password by the time the configuration is applied.
    EXPECT_THAT(helper->calls, ElementsAre("stageRemote", "applyConfiguration"));
    EXPECT_EQ(helper->secrets.ofProfile(office).password, "remote");
}

TEST_F(ClientSync, StaysOffWhenSwitchedOffInTheMiddleOfAPass) {
    prepareTwoWayPass();
    files->writeGate.close();
    Started pass(queue, client->reconcileICloud());
    run(client->disableSync());
    files->writeGate.open();
    queue.runPending();
    // The pass finishes after the switch-off and must not bring back the enabled state that it
    // started with.
    EXPECT_TRUE(pass.isDone() && isIn<SyncState::Off>(*this));
    EXPECT_FALSE(store->saved().iCloud.enabled);
}

TEST_F(ClientSync, AnImportWinsEvenWhenItsFirstPassIsBlocked) {
    laptop.savePassword("remote");
    files->obstacle = SyncState::Offline{"no network"};
    // The import brings the old password back while the shared files already hold the laptop's
    // newer one.
    EXPECT_TRUE(run(client->importDocument({sampleConfiguration(), sampleSecrets()})));
    EXPECT_TRUE(isIn<SyncState::Offline>(*this));

    files->obstacle.reset();
    sync(*this);
    sync(laptop);
    // The import's precedence survived the blocked pass, so "correct horse" replaces "remote" on
    // the laptop too.
    EXPECT_EQ(laptop.vault->stored.ofProfile(office).password, "correct horse");

    laptop.savePassword("later");
    sync(*this);
    EXPECT_EQ(vault->stored.ofProfile(office).password, "later") << "it wins only once";
}

TEST_F(ClientSync, TheCallbackMayCommit) {
    // The callback runs within a pass and saves. If this save waited for that same pass, neither
    // would ever finish.
    client->setOnCloudReconcile([this] { return client->setCatalogSet("video", true); });
    laptop.savePassword("remote");
    sync(*this);
    sync(laptop);
    EXPECT_THAT(laptop.client->directSettings().enabledCatalogSets, ElementsAre("video"));
}

TEST_F(ClientSync, WhileTheCallbackWaitsAUsersSaveStillWaitsForItsPass) {
    Gate callback;
    callback.close();
    client->setOnCloudReconcile([&callback] { return callback.pass(); });
    laptop.savePassword("remote");
    Started pass(queue, client->reconcileICloud(false, true));
    ASSERT_FALSE(pass.isDone()) << "the callback holds the pass";

    // Unlike a save made by the callback itself, a user's save waits until a pass has carried it,
    // even while the callback holds the current one.
    Started save(queue, client->setCatalogSet("video", true));
    EXPECT_FALSE(save.isDone()) << "its pass comes after the callback";
    callback.open();
    (void)queue.runUntil([&] { return save.isDone() && pass.isDone(); });
    EXPECT_TRUE(save.isDone() && pass.isDone());
    sync(laptop);
    EXPECT_THAT(laptop.client->directSettings().enabledCatalogSets, ElementsAre("video"));
}

TEST_F(ClientSync, IsNotShownOffWhileAFailedCommitLeavesItOn) {
    store->unwritable = true;
    run(client->disableSync());
    // The switch-off could not be saved, so the status keeps showing what the file still says.
    EXPECT_TRUE(isIn<SyncState::Agreed>(*this));
    store->unwritable = false;
    run(client->disableSync());
    EXPECT_TRUE(isIn<SyncState::Off>(*this));
}

/// The web service, where another device may always have written a moment ago.
struct ContestedServer final : SyncServerTransport {
    Task<SyncServerBlob> fetch() override { return real.fetch(); }
    Task<std::int64_t> remove() override { return real.remove(); }
    Task<std::int64_t> put(Bytes ciphertext, std::int64_t ifRevision) override {
        ++puts;
        // The revision -1 stands for one that the server does not have, so a contested upload is
        // refused as a conflict. Refused attempts are counted in puts as well.
        return real.put(std::move(ciphertext), contested ? -1 : ifRevision);
    }

    MemorySyncServer real;
    bool contested = false;
    int puts = 0;
};

struct ClientServerSync : ClientFixture {
    void SetUp() override {
        for (ClientDevice* device : {static_cast<ClientDevice*>(this), &laptop}) {
            // Both computers reach the same server, but each has its own key store, so the laptop
            // has no key until it is given the recovery code.
            device->serverSync = std::make_shared<ServerSyncFiles>(server, std::make_shared<MemorySyncKeyStore>());
        }
        startWith();
        laptop.startWith({});
        code = std::get<SyncSetup::Enabled>(run(client->enableServerSync())).recoveryCode.value();
    }

    std::shared_ptr<ContestedServer> server = std::make_shared<ContestedServer>();
    ClientDevice laptop;
    std::string code;
};

TEST_F(ClientServerSync, ASecondComputerJoinsWithTheRecoveryCode) {
    EXPECT_TRUE(store->saved().iCloud.serverAgreed);
    // The server already holds data under a key that the laptop does not have, so enabling asks
    // for the code instead of starting anew.
    EXPECT_EQ(laptop.run(laptop.client->enableServerSync()), ServerSyncSetup(SyncSetup::NeedsRecoveryCode{}));
    EXPECT_TRUE(std::holds_alternative<SyncSetup::Failed>(laptop.run(laptop.client->acceptRecoveryCode("junk"))));
    EXPECT_EQ(laptop.client->configuration(), NimbrelConfiguration{});

    EXPECT_EQ(laptop.run(laptop.client->acceptRecoveryCode(code)), ServerSyncSetup(SyncSetup::Enabled{}));
    EXPECT_EQ(laptop.helper->configuration.profiles, sampleConfiguration().profiles);
    EXPECT_TRUE(laptop.store->saved().iCloud.serverAgreed);
    // The exit itself arrives, but its own key does not, so the laptop reports it as lacking one.
    EXPECT_TRUE(laptop.client->exitLacksOwnKey(vps));
}

TEST_F(ClientServerSync, PollsOnceAMinuteUnlessForced) {
    // The values are the seconds to wait, whether the pass is forced, and the requests expected:
    // none at 59 seconds, one at 60, and one at once when forced.
    for (auto [wait, force, requests] : {std::tuple{59, false, 0}, {1, false, 1}, {0, true, 1}}) {
        server->real.requests = 0;
        queue.advance(wait);
        run(client->reconcileICloud(false, force));
        EXPECT_EQ(server->real.requests, requests) << wait;
    }
}

TEST_F(ClientServerSync, RetriesARunOfConflictsThreeTimes) {
    server->contested = true;
    for (auto password : {"one", "two"}) {
        server->puts = 0;
        savePassword(password);
        run(client->reconcileICloud());
        // One upload and three retries make four puts. The second password gets as many again, so
        // an earlier run of conflicts uses none of them up.
        EXPECT_EQ(server->puts, 4);
        EXPECT_TRUE(isIn<SyncState::WaitingUpload>(*this));
    }
}

TEST_F(ClientServerSync, DeletingTheCopySwitchesEveryComputerOffUntilItIsSwitchedOnAgain) {
    laptop.run(laptop.client->acceptRecoveryCode(code));
    server->real.failure = SyncServerError::rateLimited();
    // A returned text means that the deletion failed, and synchronization then stays on. An empty
    // result means success.
    EXPECT_EQ(run(client->deleteServerSyncData()), SyncServerError::rateLimited().what());
    EXPECT_TRUE(store->saved().iCloud.enabled);

    server->real.failure.reset();
    EXPECT_FALSE(run(client->deleteServerSyncData()));
    sync(laptop);
    EXPECT_TRUE(isIn<SyncState::Off>(*this) && isIn<SyncState::Off>(laptop));
    EXPECT_FALSE(laptop.store->saved().iCloud.enabled);
    // The laptop learns of the deletion in its own pass. It switches off but keeps its profiles.
    EXPECT_EQ(laptop.store->saved().profiles, sampleConfiguration().profiles);
    EXPECT_THAT(laptop.notices(), ElementsAre("warning: " + ServerSyncText::erasedElsewhere()));

    laptop.run(laptop.client->enableServerSync());
    EXPECT_TRUE(server->real.blob.ciphertext && isIn<SyncState::Agreed>(laptop));
}

TEST_F(ClientServerSync, SaysSoWhereTheApplicationOffersNone) {
    serverSync.reset();
    launch();
    EXPECT_EQ(run(client->enableServerSync()),
              ServerSyncSetup(SyncSetup::Failed{"Синхронизация через сайт недоступна в этой сборке"}));
    // With no server to delete from, the call returns no error.
    EXPECT_FALSE(run(client->deleteServerSyncData()));
}

} // namespace
} // namespace nimbrel::test
