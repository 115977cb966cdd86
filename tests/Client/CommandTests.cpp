/*
 * Drives the client's commands against a fake helper and, in the second half, a fake slot service
 * that decides which device may hold a gateway. Closed gates and held background work stop a
 * command halfway, so that a test can send a second command in between and see which one wins.
 * Most checks compare the calls that the fakes received, in order, and then the client's own view
 * through isOn, pendingToggles and notices.
 */
#include "support/Client/ClientFixture.h"
#include "support/Sync/FakeSlots.h"

namespace nimbrel::test {
namespace {

struct ClientCommands : ClientFixture {
    void SetUp() override { startWith(); }
};

TEST_F(ClientCommands, ASwitchFollowsTheClickAndThenTheHelper) {
    run(client->setEnabled(office, true));
    queue.advance(1);
    EXPECT_THAT(helper->takeCalls(), ElementsAre("setEnabled", "snapshot"));
    EXPECT_TRUE(client->isOn(office));

    // From here the helper refuses, and the closed gate keeps the refusal back, so the client has
    // to show the click before it knows the outcome.
    helper->answers["setEnabled"] = Response::Failure{"no"};
    helper->gates["setEnabled"].close();
    Started slow(queue, client->setEnabled(office, false));
    queue.advance(0.3);
    EXPECT_THAT(helper->takeCalls(), ElementsAre("setEnabled", "snapshot")) << "a slow helper is shown at work";
    EXPECT_FALSE(client->isOn(office));

    // The refusal arrives and the switch falls back to the helper's state, which is still on from
    // the first command.
    helper->gates["setEnabled"].open();
    queue.runPending();
    EXPECT_TRUE(client->isOn(office));

    // With no answer at all the pending toggle is dropped too, so the switch does not hang between
    // states.
    helper->down = true;
    run(client->setEnabled(vps, true));
    EXPECT_THAT(client->pendingToggles(), IsEmpty());
    EXPECT_THAT(notices(), ElementsAre("error: no", "error: " + texts.helperNoAnswer("no socket")));
}

TEST_F(ClientCommands, SwitchingOnPushesAMissingSecretUnlessTheUserSwitchesOffMeanwhile) {
    // The helper lacks the secrets and the vault cannot be read during the refresh, so they stay
    // missing until a later command needs them.
    helper->secrets = {};
    vault->unreadable = true;
    run(client->refresh());
    vault->unreadable = false;

    // Holds the first toggle while it is still fetching the secret, which lets the switch-off
    // below overtake it.
    background.hold();
    Started on(queue, client->toggle(office, true));
    EXPECT_TRUE(client->isOn(office));
    run(client->toggle(office, false));
    releaseBackground();
    EXPECT_TRUE(on.isDone());
    EXPECT_FALSE(helper->sessions[office].enabled || client->isOn(office));

    helper->calls.clear();
    run(client->toggle(vps, true));
    // The secret goes ahead of the switch, so the helper has it by the time it is told to connect.
    EXPECT_THAT(helper->calls, ElementsAre("updateSecrets", "setEnabled", "snapshot"));
    EXPECT_EQ(helper->secrets, sampleSecrets());
}

TEST_F(ClientCommands, ProbeGivesTheReportOrWhyNot) {
    // No probe answer is set yet, so the fake's reply does not fit the request. Like the other
    // failures here it goes to the caller and leaves no notice.
    EXPECT_EQ(run(client->probe(office)).error().message, "Служба ответила не на тот запрос");
    helper->answers["probe"] = Response::Probe{{.profileID = office}};
    EXPECT_EQ(run(client->probe(office)).value().profileID, office);
    helper->answers["probe"] = Response::Failure{"no"};
    EXPECT_EQ(run(client->probe(office)).error().message, "no");
    helper->down = true;
    EXPECT_EQ(run(client->probe(office)).error().message, texts.helperNoAnswer("no socket"));
    EXPECT_THAT(notices(), IsEmpty());
}

TEST_F(ClientCommands, PausesAndFarewellsNeedAReadyLink) {
    // Sends nothing, because tearDownOnQuit is not set yet: the first call in the list below is
    // applyConfiguration, from the update.
    run(client->prepareForQuit());
    run(client->update([](NimbrelConfiguration& edited) { edited.tearDownOnQuit = true; }));
    auto sendAll = [&] {
        run(client->applyGatewayPause(office, std::nullopt));
        run(client->prepareForQuit());
        // The braces matter: they evaluate from left to right, so prepareUninstall is sent before
        // clearLogs.
        return std::pair{run(client->prepareUninstall()), run(client->clearLogs(office))};
    };
    helper->answers["pause"] = Response::Failure{"no"};
    EXPECT_EQ(sendAll(), std::pair(true, true));
    EXPECT_THAT(helper->takeCalls(),
                ElementsAre("applyConfiguration", "pause", "snapshot", "disableAll", "prepareUninstall", "clearLogs"));

    helper->down = true;
    // The refresh lets the client notice that the helper is gone. After that only clearLogs is
    // still tried, and its failure is the one that adds a notice.
    run(client->refresh());
    EXPECT_EQ(sendAll(), std::pair(false, false));
    EXPECT_THAT(helper->takeCalls(), ElementsAre("snapshot", "clearLogs"));
    EXPECT_THAT(notices(), ElementsAre("error: no", "error: Журнал не очищен: no socket"));
}

struct ClientSlots : ClientFixture {
    void SetUp() override {
        NimbrelConfiguration configuration = sampleConfiguration();
        // Limits the first profile to one device at a time, which brings the slot service into
        // play when it is switched on.
        configuration.profiles[0].singleDevice = true;
        startWith(configuration);
        client->attach(slots);
    }

    const GatewayEnableOutcome done = GatewayEnable::Done{};
    std::shared_ptr<FakeSlotService> service = std::make_shared<FakeSlotService>();
    // Initialised after service, which it uses, so the two members have to stay in this order. The
    // queue belongs to the base class and exists already.
    std::shared_ptr<GatewaySlotsCoordinator> slots = std::make_shared<GatewaySlotsCoordinator>(
        service, std::make_shared<MemoryTicketStore>(), true, [] { return "Desk"; }, queue.clock, queue);
};

TEST_F(ClientSlots, ClaimsAFreeGatewayAndGivesItBack) {
    EXPECT_EQ(run(client->toggle(office, true)), done);
    EXPECT_TRUE(client->isOn(office));
    EXPECT_THAT(service->takeCalls(), ElementsAre("list", "claim"));
    run(client->toggle(office, false));
    EXPECT_THAT(service->takeCalls(), ElementsAre("release t1"));
}

TEST_F(ClientSlots, AsksBeforeTakingAGatewayOver) {
    service->occupy(office, "Laptop");
    // Asking ends the command: the helper hears nothing and no toggle stays pending. The prompt's
    // own since goes into the expected value, so the time is left out of the comparison.
    auto prompt = std::get<GatewayEnable::Ask>(run(client->toggle(office, true))).prompt;
    EXPECT_EQ(prompt, (GatewayHolderPrompt{office, "Office 1", "Laptop", prompt.since}));
    EXPECT_THAT(helper->calls, IsEmpty());
    EXPECT_THAT(client->pendingToggles(), IsEmpty());

    helper->sessions[office].status = ConnectionStatus::reconnecting;
    // Goes straight to the claim: the one "list" below stems from the toggle above.
    run(client->connectGateway(office, GatewayPauseChoice::tenMinutes));
    EXPECT_THAT(service->calls, ElementsAre("list", "claim tenMinutes"));
    EXPECT_TRUE(client->isOn(office));
    EXPECT_THAT(client->snapshot()->session(office)->detail.value_or(""), testing::HasSubstr("Laptop"));
}

TEST_F(ClientSlots, TakesNoSlotForAGatewayBehindAnExitThatIsOff) {
    run(client->update([](NimbrelConfiguration& edited) { edited.profiles[0].viaExit = true; }));
    service->occupy(office, "Laptop");
    run(client->toggle(vps, true));
    EXPECT_NE(run(client->toggle(office, true)), done);
    // While the exit is on its way up, the toggle asks about the holder. Once the exit counts as
    // off, the same toggle finishes without a second lookup.
    client->markPending(vps, false);
    EXPECT_EQ(run(client->toggle(office, true)), done);
    EXPECT_THAT(service->calls, ElementsAre("list"));
}

TEST_F(ClientSlots, ASwitchOffDuringTheLookupWins) {
    // Stops the lookup halfway. The switch-off then wins, so the first command ends without
    // claiming anything.
    service->gate.close();
    Started on(queue, client->toggle(office, true));
    run(client->toggle(office, false));
    service->gate.open();
    queue.runPending();
    EXPECT_EQ(on.result(), done);
    EXPECT_FALSE(helper->sessions[office].enabled);
    EXPECT_THAT(service->calls, ElementsAre("list"));
}

TEST_F(ClientSlots, ASwitchOffDuringTheClaimWinsAndTheClaimIsReleased) {
    // Here the claim itself is already on its way and cannot be called back, so its ticket t1 has
    // to be released once it arrives, or this device would keep a slot it does not use.
    service->gate.close();
    Started on(queue, client->connectGateway(office, std::nullopt));
    run(client->toggle(office, false));
    service->gate.open();
    queue.runPending();
    EXPECT_FALSE(helper->sessions[office].enabled);
    EXPECT_THAT(service->calls, ElementsAre("claim", "release t1"));
    EXPECT_THAT(client->pendingToggles(), IsEmpty());
}

TEST_F(ClientSlots, ASlowSwitchOffLeavesALaterSwitchOnItsSlot) {
    helper->gates["setEnabled"].close();
    Started off(queue, client->toggle(office, false));
    // Takes the waiting answer out of the gate, so the switch-on below gets through while the
    // older switch-off is still unanswered. When that answer comes, it must not release the newer
    // ticket.
    Completion<> answer = helper->gates["setEnabled"].detain();
    run(client->toggle(office, true));
    answer.complete();
    queue.runPending();
    EXPECT_TRUE(off.isDone() && client->isOn(office) && slots->ticket(office));
}

} // namespace
} // namespace nimbrel::test
