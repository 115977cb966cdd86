/*
 * Covers the sharing of a gateway slot between devices, from slot states, errors and stored
 * tickets up to the coordinator. Coordinator tests feed in session snapshots and then read the
 * calls made to a fake service, the pauses handed to the client and the detail shown to the user.
 * Clock and work both belong to a manual queue, so time passes and work runs when a test says so.
 * A claim yields a ticket, beats keep it alive, and a release gives it up.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Sync/Slots/FileSlotTicketStore.h"
#include "Sync/Slots/GatewaySlotsCoordinator.h"
#include "support/Await.h"
#include "support/Models/Samples.h"
#include "support/Sync/FakeSlots.h"
#include "support/TemporaryDirectory.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using enum ConnectionStatus;
using Kind = GatewaySlotError::Kind;

const UUID office = uuid(1);

TEST(GatewaySlotState, PausesTheEngineForALiveOtherHolderOnly) {
    Date now{1000};
    auto pause = [&](std::string device, bool alive, std::optional<GatewaySlotState::Pause> terms) {
        GatewaySlotState::Holder holder{.device = std::move(device), .name = "B", .alive = alive};
        // The second value is this device's own id, so a holder named "me" is no reason to pause.
        return GatewaySlotState{"slot", "me", holder, std::move(terms)}.enginePause(now);
    };
    EXPECT_FALSE(pause("me", true, {{.remaining = 600}}));
    EXPECT_FALSE(pause("other", false, {{.remaining = 600}}));
    EXPECT_EQ(pause("other", true, {{.remaining = 600}}), GatewayPause("B", now + 600, false));
    // A manual pause has no end, so the 300 seconds are ignored.
    EXPECT_EQ(pause("other", true, {{.remaining = 300, .manual = true}}), GatewayPause("B", {}, true));
    // With no time remaining the pause is open-ended. An end time equal to now would already be
    // over.
    EXPECT_EQ(pause("other", true, {{.remaining = 0}}), GatewayPause("B", {}, false));
    EXPECT_EQ(pause("other", true, std::nullopt), GatewayPause("B", {}, false));
}

TEST(GatewaySlotError, TheFixedSentencesFollowTheLanguageOfTheMomentTheyAreRead) {
    const GatewaySlotError errors[] = {GatewaySlotError::unknownToken(), GatewaySlotError::rateLimited()};
    const std::pair<const char*, const char*> sentences[] = {
        {"Ключ слота не найден: подключитесь к шлюзу заново",
         "The slot key was not found: connect to the gateway again"},
        {"Слишком много запросов к сайту, проверка шлюза подождёт",
         "Too many requests to the website, the gateway check will wait"},
    };
    for (std::size_t index = 0; index < std::size(errors); ++index) {
        // Reads go through a copy, so copying an error must keep its ability to change language.
        const GatewaySlotError copy = errors[index];
        EXPECT_EQ(inEnglish([&] { return std::string(copy.what()); }), sentences[index].second);
        EXPECT_EQ(std::string(copy.what()), sentences[index].first);
    }
    // Text given by the caller is returned unchanged and is not translated.
    EXPECT_STREQ(GatewaySlotError(Kind::network, "timed out").what(), "timed out");
}

/// A caller may hold what it was given while it, or another thread, reads the error again in any language.
TEST(GatewaySlotError, WhatItGaveStaysValidWhenReadAgain) {
    const GatewaySlotError error = GatewaySlotError::unknownToken();
    const char* first = error.what();
    // A copy of the characters, against which the memory behind the first pointer is compared
    // later.
    const std::string expected = first;
    EXPECT_STREQ(error.what(), expected.c_str());
    EXPECT_THAT(inEnglish([&] { return std::string(error.what()); }), testing::StartsWith("The slot key"));
    EXPECT_EQ(std::string(first), expected);

    std::vector<std::jthread> readers;
    std::atomic<int> mismatches = 0;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                // Mismatches are counted here and asserted once after the threads have finished.
                if (std::string_view(error.what()).empty()) ++mismatches;
            }
        });
    }
    // Destroying a jthread joins it, so the counter is final when it is read below.
    readers.clear();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(std::string(first), expected);
}

TEST(FileSlotTicketStore, KeepsTicketsPrivatelyAndShrugsOffDamage) {
    using std::filesystem::perms;
    TemporaryDirectory home;
    std::string path = home / "app/gateway-slots.json";
    // The store takes the path of the profiles file and keeps its own file in the same directory.
    // Neither exists yet, so loading gives no tickets and the first save has to create both.
    auto store = FileSlotTicketStore::beside(home / "app/profiles.json");
    EXPECT_THAT(store->load(), IsEmpty());

    GatewaySlotTickets tickets{{uuid(0xAB), {"slot", "token"}}};
    store->save(tickets);
    EXPECT_EQ(store->load(), tickets);
    EXPECT_EQ(readFile(path), R"({"00000000-0000-0000-0000-0000000000AB":{"slot":"slot","token":"token"}})");
    store->save({});
    // Saving no tickets leaves an empty object and does not remove the file.
    EXPECT_EQ(readFile(path), "{}");
    EXPECT_EQ(std::filesystem::status(path).permissions(), perms(0600));
    EXPECT_EQ(std::filesystem::status(home / "app").permissions(), perms(0700));

    std::string entry = R"({"00000000-0000-0000-0000-0000000000ab": {"slot": "slot", "token": "token"}, )";
    // An entry whose key is no UUID is skipped and the good one survives, lower-case id included.
    // If an entry lacks a member, as in the first damaged text below, the whole file counts as
    // empty.
    writeFile(path, entry + R"("no id": {"slot": "", "token": ""}})");
    EXPECT_EQ(store->load(), tickets);
    for (std::string damaged : {entry + R"("no id": {"slot": ""}})", entry, std::string("[]")}) {
        writeFile(path, damaged);
        EXPECT_THAT(store->load(), IsEmpty()) << damaged;
    }
    // The path runs through a regular file, so the directory cannot be created. Saving must
    // swallow that failure.
    EXPECT_NO_THROW(FileSlotTicketStore::beside(path + "/under a file/profiles.json")->save(tickets));
}

/// One single-device profile, switched on and connecting.
class SlotCoordinatorTest : public testing::Test, GatewaySlotsClient {
protected:
    SlotCoordinatorTest() {
        configuration.profiles[0].singleDevice = true;
        restart(/*holdsInClient=*/true);
    }

    void restart(bool holdsInClient) {
        // emplace() destroys the previous coordinator first. The new one shares the service, store
        // and queue, so what it knows of earlier claims comes from the stored tickets.
        slots.emplace(service, store, holdsInClient, [] { return "A"; }, queue.clock, queue);
        slots->setClient(this);
    }

    Task<> applyGatewayPause(UUID, std::optional<GatewayPause> pause) override {
        pauses.push_back(std::move(pause));
        co_return;
    }
    void postWarning(const std::string& text) override { warnings.push_back(text); }

    /// The calls to the service that a snapshot after this time brings.
    std::vector<std::string> after(Seconds time, ConnectionStatus status) {
        queue.advance(time);
        session.status = status;
        // The clock must move before the snapshot arrives, since timeouts are judged at that
        // moment. Work started by it then runs before the calls are collected, and collecting also
        // clears them for the next step.
        slots->observe({.sessions = {session}}, configuration);
        queue.runPending();
        return service->takeCalls();
    }

    /// The detail shown for such a snapshot; empty when the session is shown as it is.
    std::string shownAfter(Seconds time, ConnectionStatus status) {
        after(time, status);
        SessionSnapshot shown = slots->present({.sessions = {session}}).sessions.at(0);
        if (shown == session) return "";
        // While a takeover is shown, the session is presented as connecting and without a
        // connection time, whatever its real status.
        EXPECT_TRUE(shown.status == connecting && !shown.connectedSince);
        return shown.detail.value();
    }

    void claim(std::optional<GatewayPauseChoice> pausing = {}) {
        await(queue, slots->claim(office, pausing));
        // Drops the calls made by the claim, so later expectations see just what a snapshot
        // brings.
        service->takeCalls();
    }

    void takeOverFromB() {
        service->occupy(office, "B");
        // Asking must come before claiming: this is how the coordinator learns whom it takes over
        // from. A claim without the question shows no takeover.
        EXPECT_EQ(await(queue, slots->otherHolder(office)).value().name, "B");
        claim(GatewayPauseChoice::oneHour);
    }

    Date now() const { return queue.clock.now(); }
    std::string token() const { return slots->ticket(office).value_or(GatewaySlotTicket{}).token; }

    const std::string switching = "Шлюз переключается с «B»";
    ManualQueue queue;
    std::shared_ptr<FakeSlotService> service = std::make_shared<FakeSlotService>();
    std::shared_ptr<MemoryTicketStore> store = std::make_shared<MemoryTicketStore>();
    NimbrelConfiguration configuration = sampleConfiguration();
    SessionSnapshot session{.id = office, .enabled = true};
    std::vector<std::optional<GatewayPause>> pauses;
    std::vector<std::string> warnings;
    // Declared last, so it is destroyed before the queue it was built on.
    std::optional<GatewaySlotsCoordinator> slots;
};

TEST_F(SlotCoordinatorTest, HoldsTheSlotFromClaimToSwitchOffAcrossARestart) {
    claim();
    // Beats are due 60 seconds apart: none at 59 after the claim, one at 60, and none for the next
    // 59.
    EXPECT_THAT(after(59, connected), IsEmpty());
    EXPECT_THAT(after(1, connected), ElementsAre("beat t1"));
    EXPECT_THAT(after(59, connected), IsEmpty());

    restart(true);
    // The restarted coordinator finds t1 in the store but does not know when it last beat, so it
    // does so at once.
    EXPECT_THAT(after(0, connected), ElementsAre("beat t1"));
    std::vector<bool> changes;
    slots->onTicket = [&](UUID, const auto& ticket) { changes.push_back(ticket.has_value()); };
    session.enabled = false;
    EXPECT_THAT(after(1, disconnected), ElementsAre("release t1"));
    EXPECT_THAT(store->tickets, IsEmpty());
    // The listener is told once that the ticket is gone, and no new ticket follows.
    EXPECT_THAT(changes, ElementsAre(false));
}

TEST_F(SlotCoordinatorTest, WithoutHoldingItOnlyReleasesWhatIsNoLongerShared) {
    restart(false);
    claim();
    // Created with holding turned off, the coordinator sends no beats. Ending the sharing of the
    // profile still releases its ticket.
    EXPECT_THAT(after(100, connected), IsEmpty());
    configuration.profiles[0].singleDevice = false;
    EXPECT_THAT(after(1, connected), ElementsAre("release t1"));
}

TEST_F(SlotCoordinatorTest, AFreshTicketWaitsForItsSwitchOn) {
    session.enabled = false;
    claim();
    // A ticket claimed while the session is off gets 60 seconds for the switch-on to arrive.
    // Without that wait, a snapshot from before the switch-on would give the slot away.
    EXPECT_THAT(after(59, disconnected), IsEmpty());
    EXPECT_THAT(after(1, disconnected), ElementsAre("release t1"));

    claim();
    await(queue, slots->release(office));
    EXPECT_THAT(service->takeCalls(), ElementsAre("release t2"));

    claim();
    session.enabled = true;
    after(1, connecting);
    session.enabled = false;
    // The session has been seen switched on, so switching it off releases the ticket at once and
    // not after 60 seconds.
    EXPECT_THAT(after(1, disconnected), ElementsAre("release t3"));
}

TEST_F(SlotCoordinatorTest, AFailedClaimWarnsUnlessSignedOutAndIsMadeUpForLater) {
    service->failure.emplace(Kind::signedOut, "who?");
    claim();
    service->failure.emplace(Kind::network, "down");
    claim();
    // Two claims failed but there is one warning, because being signed out is passed over in
    // silence.
    EXPECT_THAT(warnings, ElementsAre(EndsWith("без договорённости с другими устройствами: down")));
    EXPECT_FALSE(await(queue, slots->otherHolder(office)));
    service->takeCalls();

    EXPECT_THAT(after(0, connected), ElementsAre("list"));
    service->failure.reset();
    service->occupy(office, "B");
    // The retry at the start failed, and the next comes 300 seconds later. It finds B in the slot
    // and leaves it alone, so the claim waits for the retry after that.
    EXPECT_THAT(after(299, connected), IsEmpty());
    EXPECT_THAT(after(1, connected), ElementsAre("list"));
    service->states.clear();
    EXPECT_THAT(after(300, connected), ElementsAre("list", "claim"));

    service->tokens.clear();
    EXPECT_THAT(after(60, connected), ElementsAre("beat t1"));
    // The refused beat has removed the ticket, and a lost ticket is replaced on the next snapshot
    // without the 300 second wait.
    EXPECT_THAT(after(1, connected), ElementsAre("list", "claim"));
}

TEST_F(SlotCoordinatorTest, ALateRefusalOfAnOldTokenSparesTheNewTicket) {
    claim();
    service->gate.close();
    EXPECT_THAT(after(60, connected), ElementsAre("beat t1"));
    EXPECT_THAT(after(60, connected), IsEmpty()) << "one piece of work at a time";
    // Sets the beat's answer aside, so that it can arrive after the new claim.
    Completion<> lateReply = service->gate.detain();

    service->tokens.clear();
    claim();
    // The service has forgotten t1 and now refuses it. That answer concerns t1 alone and must not
    // erase t2, which took its place.
    lateReply.complete();
    queue.runPending();
    EXPECT_EQ(token(), "t2");
}

TEST_F(SlotCoordinatorTest, AReleaseLetsNoSecondPieceOfWorkStartBesideTheFirst) {
    service->gate.close();
    EXPECT_THAT(after(0, connected), ElementsAre("list"));
    await(queue, slots->release(office));
    // The first list is still held at the gate. Releasing must not mark the gateway as idle, or
    // this snapshot would start a second call beside it.
    EXPECT_THAT(after(1, connected), IsEmpty());
}

TEST_F(SlotCoordinatorTest, AKickPausesForAnotherHolderAndReclaimsFromNobody) {
    claim();
    session.kickedAt = now();
    // A kick is not looked into while the session still says connected. It is checked when the
    // connection drops, and once per kick.
    EXPECT_THAT(after(1, connected), IsEmpty());
    EXPECT_THAT(after(1, reconnecting), ElementsAre("check t1"));
    EXPECT_THAT(after(1, reconnecting), IsEmpty());

    service->states.clear();
    session.kickedAt = now();
    // During a pause the check finds the slot free but does not reclaim it. The same finding while
    // connecting does.
    EXPECT_THAT(after(1, paused), ElementsAre("check t1"));
    session.kickedAt = now();
    EXPECT_THAT(after(1, connecting), ElementsAre("check t1", "reclaim t1"));
    EXPECT_THAT(pauses, IsEmpty());

    service->occupy(office, "B", {{.remaining = 600}});
    service->tokens.clear();
    session.kickedAt = now();
    // The service no longer knows t1, so the check fails and the list has to tell who holds the
    // slot. The useless ticket is dropped, and B's 600 seconds become the pause.
    EXPECT_THAT(after(1, reconnecting), ElementsAre("check t1", "list"));
    EXPECT_THAT(pauses, ElementsAre(GatewayPause("B", now() + 600, false)));
    EXPECT_EQ(token(), "");
}

TEST_F(SlotCoordinatorTest, FollowsAPauseUntilTheGatewayIsFree) {
    claim();
    service->occupy(office, "B");
    session.pause = GatewayPause("B", {}, true);
    // A manual pause is not polled. An open-ended one is checked at once and then 60 seconds
    // apart.
    EXPECT_THAT(after(100, paused), IsEmpty());

    session.pause = GatewayPause("B", {}, false);
    EXPECT_THAT(after(0, paused), ElementsAre("check t1"));
    EXPECT_THAT(after(59, paused), IsEmpty());
    service->occupy(office, "C");
    after(1, paused);
    service->failure.emplace(Kind::network, "down");
    after(60, paused);
    // Just the change of holder to C is passed on: B matches the pause already in force, and a
    // network failure changes nothing.
    EXPECT_THAT(pauses, ElementsAre(GatewayPause("C", {}, false)));

    service->failure.reset();
    service->states.clear();
    EXPECT_THAT(after(60, paused), ElementsAre("check t1", "reclaim t1"));
    // An empty value lifts the pause, once the slot has been reclaimed.
    EXPECT_EQ(pauses.back(), std::nullopt);
}

TEST_F(SlotCoordinatorTest, APauseThatRunsOutTakesTheGatewayBack) {
    claim();
    service->tokens.clear();
    session.pause = GatewayPause("B", now() + 600, false);
    // When the time is up, the slot is reclaimed without a check first. The old token is refused
    // here, so a new claim follows.
    EXPECT_THAT(after(600, paused), ElementsAre("reclaim t1", "claim"));
    EXPECT_THAT(pauses, ElementsAre(std::nullopt));
    EXPECT_EQ(shownAfter(1, reconnecting), switching);
}

TEST_F(SlotCoordinatorTest, APauseThatIsLiftedEarlyIsNoTakeover) {
    service->occupy(office, "B");
    session.pause = GatewayPause(std::nullopt, now() + 10, false);
    after(0, paused);
    // Six of the ten seconds are left, so the pause counts as lifted early. One second later five
    // are left, which already counts as run out.
    EXPECT_EQ(shownAfter(4, connecting), "");
    after(0, paused);
    EXPECT_EQ(shownAfter(1, connecting), "Шлюз переключается с другого устройства");
}

TEST_F(SlotCoordinatorTest, ATakeoverIsShownUntilTheConnectionSettles) {
    takeOverFromB();
    session.connectedSince = now() + 3;
    // The connection has lasted 11 seconds here and 12 in the next snapshot, which is when it
    // counts as settled.
    EXPECT_EQ(shownAfter(14, connected), switching);
    EXPECT_EQ(shownAfter(1, connected), "");

    takeOverFromB();
    // The connection time is older than this takeover, so it may describe the previous connection.
    // Once a reconnect has been seen in between, the same time is accepted.
    EXPECT_EQ(shownAfter(1, connected), switching);
    EXPECT_EQ(shownAfter(1, reconnecting), switching);
    EXPECT_EQ(shownAfter(1, connected), "");

    takeOverFromB();
    session.awaitingTraffic = true;
    // While traffic is awaited the connection cannot settle, so a limit of 60 seconds ends the
    // display.
    EXPECT_EQ(shownAfter(59, connected), switching);
    EXPECT_EQ(shownAfter(1, connected), "");
}

TEST_F(SlotCoordinatorTest, ATakeoverHidesNoFailureAndNoSwitchOff) {
    takeOverFromB();
    EXPECT_EQ(shownAfter(1, authFailed), "");
    claim(GatewayPauseChoice::manual);
    EXPECT_EQ(shownAfter(1, connecting), "") << "nobody was asked about";

    takeOverFromB();
    // Being off is accepted at first, because the switch-on may not have arrived yet. After the
    // session has been seen on, being off means it was switched off.
    for (auto [enabled, shown] : {std::pair{false, true}, {true, true}, {false, false}}) {
        session.enabled = enabled;
        EXPECT_EQ(shownAfter(1, disconnected) == switching, shown);
    }

    takeOverFromB();
    configuration.profiles[0].viaExit = true;
    // The same snapshot showed the takeover in the first round above, so routing the profile
    // through an exit is what suppresses it.
    EXPECT_EQ(shownAfter(1, disconnected), "");
}

TEST_F(SlotCoordinatorTest, GoesOnWithoutItsClient) {
    service->gate.close();
    EXPECT_THAT(after(0, connected), ElementsAre("list"));
    // Removed while a call is still held at the gate, so the coordinator must cope with losing its
    // client in the middle of work.
    slots->setClient(nullptr);
    service->gate.open();
    EXPECT_THAT(after(0, connected), ElementsAre("list", "claim"));

    service->occupy(office, "B");
    session.kickedAt = now();
    EXPECT_THAT(after(0, reconnecting), ElementsAre("check t1"));
    // The check finds B in the slot, but there is no client left to receive the pause.
    EXPECT_THAT(pauses, IsEmpty());
}

} // namespace
} // namespace nimbrel::test
