/*
 * Checks what the client asks of a fake helper on each refresh and what it then shows: the link,
 * notices, storage problems and hints. Tests set up the fake store, vault and helper, launch the
 * client, and read the helper's recorded calls in order. takeCalls hands over the calls and starts
 * a new list, so each check covers what came after the last one. Intervals are tested by advancing
 * the manual queue, without real waiting.
 */
#include "IPC/HelperConstants.h"
#include "Presentation/PrivateRelayHint.h"
#include "support/Client/ClientFixture.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;
using ClientLink = ClientFixture;
using Kind = ClientNotice::Kind;

TEST_F(ClientLink, KeepsTheThreeNewestNoticesWithoutRepeats) {
    launch();
    for (auto text : {"A", "B", "C", "D"}) client->post(Kind::info, text);
    // A was dropped when D arrived, leaving B, C and D. Posting C again, even with another kind,
    // removes the old entry and adds the new one at the end: B, D, C.
    client->post(Kind::error, "C");
    EXPECT_THAT(notices(), ElementsAre("info: B", "info: D", "error: C"));
    client->dismiss(client->notices()[1].id);
    EXPECT_THAT(notices(), ElementsAre("info: B", "error: C"));
}

TEST_F(ClientLink, AnnouncesOnlyValuesThatDiffer) {
    startWith();
    std::vector<ClientProperty> changed;
    client->setOnChange([&](ClientProperty property) {
        if (property != ClientProperty::privateRelaySuspects) changed.push_back(property);
    });
    run(client->refresh());
    EXPECT_THAT(changed, IsEmpty());

    helper->down = true;
    run(client->refresh());
    // The second refresh finds the same fault, so the link and the snapshot are each announced
    // once and not per refresh.
    run(client->refresh());
    EXPECT_THAT(changed, ElementsAre(ClientProperty::link, ClientProperty::snapshot));
}

TEST_F(ClientLink, SuppliesAnEmptyHelperAtTheFirstRefresh) {
    store->content = Load::Loaded{sampleConfiguration()};
    vault->stored = sampleSecrets();
    launch();
    EXPECT_EQ(client->link(), HelperLink(LinkState::Connecting{}));
    EXPECT_EQ(vault->reads, 0);

    run(client->refresh());
    EXPECT_THAT(helper->takeCalls(), ElementsAre("hello", "applyConfiguration", "snapshot", "updateSecrets"));
    EXPECT_EQ(helper->configuration, sampleConfiguration());
    EXPECT_EQ(helper->secrets, sampleSecrets());
    EXPECT_EQ(client->helperInfo().value().version, "1.0");

    run(client->refresh());
    // Once both sides agree, a refresh asks for a snapshot alone, while a reconnect goes through
    // the handshake first.
    run(client->reconnect());
    EXPECT_THAT(helper->takeCalls(), ElementsAre("snapshot", "hello", "snapshot"));
}

TEST_F(ClientLink, ShowsEachFaultAndStartsOverWithAHandshake) {
    const HelperLink wrongReply = LinkState::Unreachable{"служба ответила не на тот запрос"};
    const std::vector<std::tuple<std::string, HelperResponse, HelperLink>> faults{
        {"hello", Response::Ok{}, wrongReply},
        {"hello", Response::Hello{{"0.9", 2, ""}}, LinkState::Incompatible{texts.helperIncompatible("0.9")}},
        {"snapshot", Response::Failure{"not shown"}, wrongReply},
    };
    startWith();
    for (const auto& [request, answer, link] : faults) {
        helper->answers = {{request, answer}};
        run(client->reconnect());
        EXPECT_EQ(client->link(), link);
        EXPECT_FALSE(client->snapshot() || client->helperInfo());

        helper->answers.clear();
        // Drops the calls of the failed reconnect, so that the list below holds the recovery
        // alone.
        helper->calls.clear();
        run(client->refresh());
        EXPECT_THAT(helper->takeCalls(), ElementsAre("hello", "snapshot"));
        EXPECT_TRUE(client->snapshot());
    }

    helper->down = true;
    run(client->refresh());
    EXPECT_EQ(client->link(), HelperLink(LinkState::Unreachable{"no socket"}));
    inEnglish([&] { run(client->refresh()); });
    // The fake records the request even while it is down, which lets the test see that the
    // handshake carries the current language.
    EXPECT_EQ(helper->lastRequest, HelperRequest(Request::Hello{HelperConstants::version, "en"}));
}

TEST_F(ClientLink, RepeatsARefusedConfigurationEveryThirtySeconds) {
    startWith();
    helper->configuration = {};
    helper->answers["applyConfiguration"] = Response::Failure{"no"};
    // Each pair is the seconds to wait and the pushes expected: one at once, none at 29 seconds,
    // and one more at 30.
    for (auto [wait, pushes] : {std::pair{0, 1}, {29, 0}, {1, 1}}) {
        queue.advance(wait);
        run(client->refresh());
        EXPECT_EQ(std::ranges::count(helper->takeCalls(), "applyConfiguration"), pushes) << wait;
    }
    EXPECT_THAT(notices(), ElementsAre("error: " + texts.helperRejectedConfiguration("no")));
}

TEST_F(ClientLink, StartsEmptyAfterABrokenFileWasSetAside) {
    store->content = Load::Recovered{"/home/profiles.broken", "junk"};
    launch();
    EXPECT_THAT(client->storageProblem().value(), HasSubstr("(junk). Он сохранён как «/home/profiles.broken»"));
    EXPECT_TRUE(isSaved(savePassword("new")));
}

TEST_F(ClientLink, KeepsThePlaceholderOfALockedFileFromTheFileAndTheHelper) {
    helper->configuration = sampleConfiguration();
    // Without a backup path the broken file is still in its place, so a save or an import must
    // fail with the storage problem instead of writing over it.
    store->content = Load::Recovered{std::nullopt, "junk"};
    launch();
    run(client->refresh());

    std::string problem = client->storageProblem().value();
    EXPECT_THAT(problem, HasSubstr("(junk) и не отложился"));
    EXPECT_EQ(savePassword("new"), SaveOutcome(Save::Failed{problem}));
    EXPECT_EQ(run(client->importDocument({})).error().message, problem);
    // The helper still has a full configuration here. No applyConfiguration follows, because the
    // client's empty placeholder must not replace it.
    EXPECT_THAT(helper->calls, ElementsAre("hello", "snapshot"));
    EXPECT_TRUE(std::holds_alternative<Load::Recovered>(store->content));
}

TEST_F(ClientLink, PollsUntilCancelledAndFoldsTheFlatListOnce) {
    NimbrelConfiguration configuration = sampleConfiguration();
    configuration.directList.domains = {"bank.example"};
    startWith(configuration);
    store->unwritable = true;
    {
        // The polling ends with this block: the 60 seconds that pass afterwards add no calls.
        Started polling(queue, client->run(2));
        EXPECT_THAT(notices(), ElementsAre("error: Не удалось записать profiles.json: disk full"));
        store->unwritable = false;
        queue.advance(4);
    }
    queue.advance(60);
    // Refreshes at 0, 2 and 4 seconds give the three snapshots. The fold fails while the store is
    // unwritable, and once it is saved it is sent a single time.
    EXPECT_THAT(helper->calls, ElementsAre("snapshot", "applyConfiguration", "snapshot", "snapshot"));
    EXPECT_TRUE(store->saved().directList.isEmpty());
    EXPECT_EQ(helper->configuration.directList, configuration.directList);
}

TEST_F(ClientLink, SuspectsPrivateRelayOnceAMinuteAndWithoutHoldingUpThePolling) {
    const std::string publicName(PrivateRelayHint::publicName);
    helper->sessions[office] = {.status = ConnectionStatus::connected, .domains = {{"wiki.corp", {ip("10.1.0.5")}}}};
    // The session is set up beforehand so that the client already knows of the connected office
    // when polling starts.
    startWith();
    Started polling(queue, client->run(10));
    queue.advance(59);
    EXPECT_THAT(lookups, ElementsAre(publicName, "wiki.corp"));
    EXPECT_THAT(client->privateRelaySuspects(), IsEmpty()) << "no name resolves at all";

    // Now the public name resolves and wiki.corp does not, and this difference is what raises the
    // suspicion.
    resolvable = {publicName};
    background.hold();
    helper->calls.clear();
    queue.advance(100);
    run(client->refreshPrivateRelayHints());
    // With lookups held back, 100 seconds of polling every 10 still make ten calls.
    EXPECT_EQ(helper->calls.size(), 10);
    releaseBackground();
    EXPECT_EQ(lookups.size(), 4) << "one check at a time";
    EXPECT_THAT(client->privateRelaySuspects(), ElementsAre(office));

    helper->sessions[office].status = ConnectionStatus::reconnecting;
    run(client->refresh());
    EXPECT_THAT(client->privateRelaySuspects(), IsEmpty());
}

} // namespace
} // namespace nimbrel::test
