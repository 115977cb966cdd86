/*
 * Tests how the client reads, caches and stores secrets and hands them to the helper. The helper
 * is told of a save after both the vault and the profile file have taken it, and secrets it lacks
 * are pushed again on later refreshes, with waits after a refusal or a denied read. Tests hold the
 * background pool to make reads and writes overlap, and advance the queue to either side of an
 * interval's end.
 */
#include "support/Client/ClientFixture.h"

namespace nimbrel::test {
namespace {

struct ClientSecrets : ClientFixture {
    void SetUp() override { startWith(); }

    std::string password() { return run(client->internalSecrets(office)).value().password; }
    // Counts the updateSecrets calls since the calls were last taken, including those made before
    // this refresh.
    auto pushesAfter(Seconds wait) {
        queue.advance(wait);
        run(client->refresh());
        return std::ranges::count(helper->takeCalls(), "updateSecrets");
    }
};

TEST_F(ClientSecrets, CallersShareOneRead) {
    background.hold();
    Started first(queue, client->internalSecrets(office));
    Started second(queue, client->exitSecrets(vps));
    // A forced read joins the one already under way, so three callers cost a single vault read.
    Started forced(queue, client->retrySecrets());
    releaseBackground();
    EXPECT_EQ(first.result(), InternalSecrets{"correct horse"});
    EXPECT_EQ(second.result(), sampleSecrets().ofExit(vps));
    EXPECT_TRUE(forced.result());
    EXPECT_EQ(run(client->internalSecrets(uuid(77))), InternalSecrets{});
    EXPECT_EQ(vault->reads, 1);
}

TEST_F(ClientSecrets, ShowsAnUnreadableVaultUntilAReadWorks) {
    vault->unreadable = true;
    EXPECT_FALSE(run(client->internalSecrets(office)));
    EXPECT_EQ(client->secretsProblem(), texts.secretsReadFailed("denied"));
    // A save needs the stored secrets first, so while they cannot be read it fails with the read's
    // error and writes nothing.
    EXPECT_EQ(savePassword("new"), SaveOutcome(Save::Failed{texts.secretsReadFailed("denied")}));
    EXPECT_EQ(vault->writes, 0);

    vault->unreadable = false;
    EXPECT_TRUE(run(client->retrySecrets()));
    EXPECT_FALSE(client->secretsProblem());

    vault->stored.internals[office] = {"changed outside"};
    // A change made outside stays unseen until a forced read. If a later forced read fails, the
    // last secrets read stay in use.
    EXPECT_EQ(password(), "correct horse");
    run(client->retrySecrets());
    vault->unreadable = true;
    EXPECT_FALSE(run(client->retrySecrets()));
    EXPECT_EQ(password(), "changed outside");
}

TEST_F(ClientSecrets, ChangesMadeDuringAWriteShareTheNextOne) {
    // Loads the secrets now, so that what the pool holds back below is the writes and not the
    // first read.
    password();
    background.hold();
    Started first(queue, client->save(draftOf(office, "one")));
    Started second(queue, client->save(draftOf(uuid(2), "two")));
    Started third(queue, client->save(draftOf(uuid(3), "three")));
    releaseBackground();
    EXPECT_TRUE(isSaved(first.result()) && isSaved(second.result()) && isSaved(third.result()));
    // The first write carries the first save, and the two that arrive while it is held go together
    // in the second.
    EXPECT_EQ(vault->writes, 2);
    EXPECT_EQ(vault->stored.internals.size(), 3);
    EXPECT_EQ(store->saved().profiles.size(), 3);
    EXPECT_EQ(helper->secrets, vault->stored);
}

TEST_F(ClientSecrets, AReadThatBeganBeforeAWriteDoesNotBringTheOldPasswordBack) {
    password();
    background.hold();
    Started read(queue, client->retrySecrets());
    // The held read stays held while the write of the save below goes ahead.
    background.letNewcomersPass();
    ASSERT_TRUE(isSaved(savePassword("new")));

    vault->stored = sampleSecrets(); // what the slow read saw
    releaseBackground();
    EXPECT_TRUE(read.result());
    // The read still reports success to its caller, but its result is older than the write and
    // must not replace the cached password.
    EXPECT_EQ(password(), "new");
}

TEST_F(ClientSecrets, AFailedWriteFailsEverySaveThatCountedOnIt) {
    password();
    vault->unwritable = true;
    background.hold();
    Started first(queue, client->save(draftOf(office, "new")));
    // This save asks for a password that is already on its way to the vault. It must not report
    // success before that write has worked.
    Started repeated(queue, client->save(draftOf(office, "new")));
    releaseBackground();
    EXPECT_EQ(first.result(), SaveOutcome(Save::Failed{texts.secretsWriteFailed("full")}));
    EXPECT_EQ(repeated.result(), first.result());
    // The failed password is also taken back from the cache.
    EXPECT_EQ(password(), "correct horse");
    EXPECT_THAT(helper->calls, IsEmpty());
}

TEST_F(ClientSecrets, PushesTheSameMissingSecretsOnceAMinute) {
    helper->answers["updateSecrets"] = Response::Failure{"no"};
    helper->secrets.exits.clear();
    EXPECT_EQ(pushesAfter(0), 1);
    // The same refused set is held back for 60 seconds: nothing goes at 59 and one push at 60.
    EXPECT_EQ(pushesAfter(59), 0);
    EXPECT_EQ(pushesAfter(1), 1);
    EXPECT_THAT(notices(), ElementsAre("error: " + texts.helperRejectedSecrets("no")));

    helper->answers.clear();
    helper->secrets = {};
    EXPECT_EQ(pushesAfter(0), 1) << "another set";
    EXPECT_EQ(pushesAfter(0), 0);
    helper->secrets = {};
    EXPECT_EQ(pushesAfter(0), 1) << "missing anew";
}

TEST_F(ClientSecrets, LeavesADenyingVaultAloneForFiveMinutes) {
    helper->secrets = {};
    vault->unreadable = true;
    EXPECT_EQ(pushesAfter(0), 0);
    vault->unreadable = false;
    // The vault could be read again by now, but the client does not try until 300 seconds have
    // passed since the denial, so the count of reads is still one.
    EXPECT_EQ(pushesAfter(299), 0);
    EXPECT_EQ(vault->reads, 1);
    EXPECT_EQ(pushesAfter(1), 1);
}

TEST_F(ClientSecrets, KnowsAnExitWithoutAKeyAndPushesNoEmptySecret) {
    vault->stored = {{{office, {""}}}, {{vps, {"", sampleKey(1)}}}};
    helper->secrets = {};
    EXPECT_FALSE(client->exitLacksOwnKey(vps)) << "not read yet";
    // Neither the empty password nor the exit without its own key is worth a push, although the
    // helper has no secrets at all.
    EXPECT_EQ(pushesAfter(0), 0);
    EXPECT_TRUE(client->exitLacksOwnKey(vps));
    // An unknown exit also gives false, as does a vault not yet read, so false alone does not
    // prove that a key is there.
    EXPECT_FALSE(client->exitLacksOwnKey(uuid(77)));
}

TEST_F(ClientSecrets, DeliversLaterWhatASilentHelperMissed) {
    helper->down = true;
    EXPECT_TRUE(isSaved(savePassword("second")));
    EXPECT_TRUE(isSaved(savePassword("third")));
    run(client->remove(vps));
    EXPECT_THAT(notices(), ElementsAre("warning: " + texts.savedHelperSilent()));
    EXPECT_EQ(pushesAfter(60), 3);

    helper->down = false;
    run(client->refresh());
    EXPECT_THAT(helper->takeCalls(),
                ElementsAre("hello", "snapshot", "updateSecrets", "updateSecrets", "applyConfiguration"));
    // The helper ends up with the last password, not the one before it, and without the secret of
    // the removed exit.
    EXPECT_EQ(helper->secrets, (SecretsBundle{{{office, {"third"}}}, {}}));
    EXPECT_EQ(pushesAfter(60), 0);
}

/// The helper takes a secret only for a profile of its configuration, so a new profile's follows the configuration.
TEST_F(ClientSecrets, DeliversANewProfilesPasswordAfterItsConfiguration) {
    const UUID added = uuid(5);
    helper->down = true;
    EXPECT_TRUE(isSaved(run(client->save(draftOf(added, "new one")))));
    EXPECT_TRUE(isSaved(savePassword("changed")));
    run(client->refresh());
    // Throws away the attempts made while the helper was down.
    helper->takeCalls();

    helper->down = false;
    queue.advance(ClientIntervals::resyncInterval);
    run(client->refresh());
    EXPECT_THAT(helper->takeCalls(),
                ElementsAre("hello", "snapshot", "updateSecrets", "applyConfiguration", "updateSecrets"));
    EXPECT_EQ(helper->secrets.ofProfile(added).password, "new one");
    EXPECT_EQ(helper->secrets.ofProfile(office).password, "changed");
    EXPECT_THAT(notices(), ElementsAre("warning: " + texts.savedHelperSilent()));
    EXPECT_EQ(pushesAfter(60), 0);
}

TEST_F(ClientSecrets, SendsThePasswordWhenASaveIsRepeatedAfterTheFileFailed) {
    store->unwritable = true;
    EXPECT_EQ(savePassword("new"), SaveOutcome(Save::Failed{"Не удалось записать profiles.json: disk full"}));
    EXPECT_THAT(helper->calls, IsEmpty());
    store->unwritable = false;
    // The same password is saved again, and it still has to reach the helper, which heard nothing
    // of the first attempt.
    EXPECT_TRUE(isSaved(savePassword("new")));
    EXPECT_EQ(helper->secrets.ofProfile(office).password, "new");
}

} // namespace
} // namespace nimbrel::test
