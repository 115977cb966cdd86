/*
 * Tests the lane that queues client requests in front of the engine's mailbox: who gets a slot,
 * who gives one up and in which order requests run among other jobs. Asking only queues the work;
 * nothing runs until the manual queue does, so a test can fill the lane first and read the order
 * afterwards. In the fixture, done notes requests and events as they run, and answered notes the
 * clients as their responses arrive. The last tests send requests through a whole engine.
 */
#include <gmock/gmock.h>

#include "Engine/ClientLane.h"
#include "IPC/DaemonFraming.h"
#include "support/Engine/EngineFixture.h"
#include "support/ManualQueue.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// Each request notes which client asked.
template <ClientLane::Quota quota>
class LaneWith : public testing::Test {
protected:
    // The second function tells the lane whether the client is still there. The user defaults to
    // 0, which is root.
    bool ask(int client, uid_t user = 0) {
        return lane.submit({answering(client), [this, client](HelperResponse) { answered.push_back(client); },
                            [this, client] { return !gone.contains(client); }, user});
    }
    ClientLane::Work answering(int client) {
        return [this, client](const ClientLane::Answer& answer) { answer(run(client)); };
    }
    HelperResponse run(int client) {
        done.push_back("request " + std::to_string(client));
        // Taking the event out of the map posts it once, while the request is running. It
        // therefore joins the mailbox behind the jobs that already wait.
        if (auto event = duringRequest.extract(client)) mailbox.post(event.mapped());
        return Response::Ok{};
    }
    Job event(std::string name) {
        return [this, name] { done.push_back(name); };
    }

    ManualQueue queue;
    Mailbox mailbox{queue};
    // The lane is built from the queue's clock and the mailbox, so both are declared before it.
    ClientLane lane{mailbox, quota, queue.clock};
    std::map<int, Job> duringRequest;
    std::set<int> gone;
    std::vector<std::string> done;
    std::vector<int> answered;
};

using Lane = LaneWith<ClientLane::Quota{.total = 3, .keptForRoot = 0, .perUser = 3}>;

TEST_F(Lane, LetsEverythingElseGoAheadOfTheRequestsThatWait) {
    duringRequest[1] = event("the exit's program died");
    duringRequest[2] = event("a route went away");
    for (int client : {1, 2, 3}) ASSERT_TRUE(ask(client, 1000));
    mailbox.post(event("shutdown"));
    queue.runPending();
    // The lane runs one request and then goes to the back of the mailbox. "shutdown" was waiting
    // by then and the event came during request 1, so both run before request 2.
    EXPECT_THAT(done, ElementsAre("request 1", "shutdown", "the exit's program died", "request 2", "a route went away",
                                  "request 3"));
    EXPECT_THAT(answered, ElementsAre(1, 2, 3));
}

TEST_F(Lane, TakesRootsRequestsAheadOfTheWorkThatWaitsButLetsEachJobThroughBetweenThem) {
    duringRequest[2] = event("the exit's program died");
    ASSERT_TRUE(ask(1, 1000));
    mailbox.post(event("a member's probe result"));
    mailbox.post(event("shutdown"));
    ASSERT_TRUE(ask(2));
    ASSERT_TRUE(ask(3));
    queue.runPending();
    // Request 1 was first to ask and is last to run. Root's two overtake it and the waiting jobs,
    // and it also comes after the event posted during request 2.
    EXPECT_THAT(done, ElementsAre("request 2", "request 3", "a member's probe result", "shutdown",
                                  "the exit's program died", "request 1"));
    EXPECT_THAT(answered, ElementsAre(2, 3, 1));
}

TEST(EngineMailbox, RunsWhatIsPostedAheadBeforeTheJobsInTheirTurnOneAtATimeAndNothingOnceClosed) {
    ManualQueue queue;
    Mailbox mailbox{queue};
    std::vector<std::string> done;
    auto note = [&](std::string name) { return [&done, name] { done.push_back(name); }; };
    mailbox.post(note("in turn 1"));
    mailbox.post(note("in turn 2"));
    for (const char* name : {"ahead 1", "ahead 2", "ahead 3"}) mailbox.post(note(name), Mailbox::Lane::ahead);
    queue.runPending();
    // The two lanes take turns, beginning with the one ahead. A flood of jobs ahead thus cannot
    // hold up the others for more than one job at a time.
    EXPECT_THAT(done, ElementsAre("ahead 1", "in turn 1", "ahead 2", "in turn 2", "ahead 3"));
    done.clear();
    mailbox.post(note("in turn"));
    mailbox.post(note("ahead"), Mailbox::Lane::ahead);
    // A copy is a handle on the same mailbox, so closing it closes the original. Jobs already
    // waiting are dropped along with later ones.
    Mailbox(mailbox).close();
    mailbox.post(note("after"), Mailbox::Lane::ahead);
    queue.runPending();
    EXPECT_THAT(done, IsEmpty());
}

TEST_F(Lane, BoundsTheRequestsOfAllClientsAndDropsThoseOfClientsThatHaveGone) {
    for (int client : {1, 2, 3}) ASSERT_TRUE(ask(client));
    // The refusal of 4 made the lane ask who is still there. It does not ask again at once, so the
    // places of 1 and 3 become free only after the clock has moved.
    EXPECT_FALSE(ask(4));
    gone = {1, 3};
    EXPECT_FALSE(ask(5)) << "each refusal would ask every client again";
    queue.clock.advance(0.1);
    EXPECT_TRUE(ask(5));
    EXPECT_TRUE(ask(6));
    EXPECT_FALSE(ask(7));
    // A client that goes away while it waits is noticed when its turn comes, and its request is
    // not run.
    gone.insert(2);
    queue.runPending();
    EXPECT_THAT(done, ElementsAre("request 5", "request 6"));
    EXPECT_THAT(answered, ElementsAre(5, 6));
    // Dropped and answered requests have both given their slots back, so all three are free.
    for (int client : {8, 9, 10}) EXPECT_TRUE(ask(client));
}

/// Every user other than root takes two slots at most, of four that are not root's.
using SharedLane = LaneWith<ClientLane::Quota{.total = 6, .keptForRoot = 2, .perUser = 2}>;

TEST_F(SharedLane, KeepsSlotsForRootAndLetsNoUserTakeAnothersAndTakesTurns) {
    EXPECT_TRUE(ask(1, 1000));
    EXPECT_TRUE(ask(2, 1000));
    EXPECT_FALSE(ask(3, 1000)) << "at its share";
    EXPECT_TRUE(ask(11, 1001));
    EXPECT_TRUE(ask(12, 1001));
    // The four common slots are full. 1002 holds none, so request 2 gives way, the newest of 1000.
    // Request 12 keeps its slot until its client has gone, and then 23 takes it.
    EXPECT_TRUE(ask(21, 1002)) << "in the place of the newest of one who holds more";
    EXPECT_FALSE(ask(22, 1002)) << "the other slots are root's";
    EXPECT_TRUE(ask(31, 0));
    EXPECT_TRUE(ask(32, 0));
    EXPECT_FALSE(ask(33, 0)) << "all are taken";
    gone = {12};
    queue.clock.advance(0.1);
    EXPECT_TRUE(ask(23, 1002)) << "a request of one who has gone gave way";
    queue.runPending();
    // Root's first; then each user in the order in which it first asked, one request at a time.
    EXPECT_THAT(answered, ElementsAre(31, 32, 1, 11, 21, 23));
}

TEST_F(SharedLane, ARequestThatGoesOnElsewhereKeepsItsSlotAndItsUsersTurnsUntilItIsAnswered) {
    ClientLane::Answer later;
    // The work returns without answering and leaves the answer with the test. The lane has to
    // count the request as under way until that answer is called.
    ASSERT_TRUE(lane.submit({[&](ClientLane::Answer answer) { later = std::move(answer); },
                             [this](HelperResponse) { answered.push_back(1); },
                             {},
                             1000}));
    EXPECT_TRUE(ask(2, 1000));
    EXPECT_TRUE(ask(11, 1001));
    queue.runPending();
    EXPECT_THAT(answered, ElementsAre(11)) << "1000 has no turn while its work goes on";
    // 1000 is at its limit of two: request 1 under way and request 2 waiting.
    EXPECT_FALSE(ask(3, 1000)) << "the request under way holds its slot";
    EXPECT_TRUE(ask(31, 0));
    queue.runPending();
    // The late answer comes through the mailbox like other work. It frees the slot and gives 1000
    // its turns back, so request 2 follows.
    mailbox.post([&] { later(Response::Ok{}); });
    queue.runPending();
    EXPECT_THAT(answered, ElementsAre(11, 31, 1, 2));
    EXPECT_TRUE(ask(3, 1000));
}

/// Room for everyone, and a turn each.
using RoundLane = LaneWith<ClientLane::Quota{.total = 8, .keptForRoot = 0, .perUser = 3}>;

TEST_F(RoundLane, GivesAClientThatKeepsOneRequestInFlightOneTurnARound) {
    for (int client : {1, 2}) ASSERT_TRUE(ask(client, 1000));
    for (int client : {11, 12}) ASSERT_TRUE(ask(client, 1001));
    // 1002 asks again as soon as it is answered, and so never has anything else waiting.
    std::function<void(int)> askAgain = [&](int client) {
        ASSERT_TRUE(lane.submit({answering(client),
                                 [&, client](HelperResponse) {
                                     answered.push_back(client);
                                     // The next request is submitted from inside the answer to the
                                     // last one. The client number is captured by value because
                                     // the parameter is gone by then.
                                     if (client < 102) askAgain(client + 1);
                                 },
                                 {},
                                 1002}));
    };
    askAgain(100);
    queue.runPending();
    // The first round is 1, 11, 100 and the second 2, 12, 101. Request 101 joins behind the users
    // who already wait, so asking again quickly gains no extra turn.
    EXPECT_THAT(answered, ElementsAre(1, 11, 100, 2, 12, 101, 102));
}

/// Every user other than root takes three slots at most, of four that are not root's.
using FairLane = LaneWith<ClientLane::Quota{.total = 6, .keptForRoot = 2, .perUser = 3}>;

TEST_F(FairLane, LetsAUserWhoHoldsFewerTakeTheNewestSlotOfTheUserWhoHoldsTheMost) {
    std::vector<int> refused;
    auto askRefusable = [&](int client, uid_t user) {
        return lane.submit({answering(client),
                            [this, client](HelperResponse) { answered.push_back(client); },
                            {},
                            user,
                            [&refused, client] { refused.push_back(client); }});
    };
    for (int client : {1, 2, 3}) ASSERT_TRUE(askRefusable(client, 1000));
    ASSERT_TRUE(askRefusable(11, 1001));
    // 1000 holds three slots, 1001 one and 1002 none, so request 3 gives way. That leaves 2, 1 and
    // 1; a second slot for 1002 or 1001 would bring 1000 down to one, and so both are refused.
    EXPECT_TRUE(askRefusable(21, 1002)) << "the first of a user who holds none";
    EXPECT_THAT(refused, ElementsAre(3));
    EXPECT_FALSE(askRefusable(22, 1002)) << "1000 would be left with as few as 1002";
    EXPECT_FALSE(askRefusable(12, 1001));
    EXPECT_TRUE(askRefusable(31, 0)) << "root's own slots";
    EXPECT_TRUE(askRefusable(32, 0));
    EXPECT_FALSE(askRefusable(33, 0)) << "root takes nobody's";
    EXPECT_THAT(refused, ElementsAre(3));
    queue.runPending();
    // After root's two, 1000, 1001 and 1002 have one turn each before 1000 gets its second.
    EXPECT_THAT(answered, ElementsAre(31, 32, 1, 11, 21, 2));
}

struct EngineUnderLoad : EngineFixture {};

TEST_F(EngineUnderLoad, RefusesWithTheBusyTextWhenTooManyWaitAndStillGreets) {
    start();
    std::vector<HelperResponse> responses;
    for (int count = 0; count < 65; ++count) {
        engine->perform(Request::ClearLogs{}, [&](HelperResponse given) { responses.push_back(std::move(given)); });
    }
    // 64 requests fit and wait. The 65th is answered inside the call, before the queue has run.
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_TRUE(responses[0] == HelperResponse(Response::Failure{DaemonFraming::busyText()}));
    engine->perform(Request::Snapshot{}, [&](HelperResponse given) { responses.push_back(std::move(given)); });
    // A snapshot is answered at once and needs no slot, so it works while the lane is full.
    EXPECT_EQ(responses.size(), 2U);
    queue.runPending();
    // The 64 that waited are added to the busy reply and the snapshot.
    EXPECT_EQ(responses.size(), 66U);
    // Only the kind of response is compared. It shows that the lane takes requests again once it
    // has emptied.
    EXPECT_EQ(ask(Request::ClearLogs{}).index(), HelperResponse(Response::Ok{}).index());
}

TEST_F(EngineUnderLoad, AnswersARefusedConfigurationInItsTurn) {
    start();
    NimbrelConfiguration invalid = sampleConfiguration();
    invalid.profiles[0].addresses = {"a"};
    std::vector<std::string> answered;
    engine->perform(Request::ClearLogs{}, [&](HelperResponse) { answered.push_back("logs cleared"); });
    engine->perform(Request::ApplyConfiguration{invalid}, [&](HelperResponse given) {
        answered.push_back(std::holds_alternative<Response::Failure>(given) ? "refused" : "applied");
    });
    // Even a configuration that is bound to be refused is not answered inside the call. Otherwise
    // its reply would overtake that of the earlier request.
    EXPECT_THAT(answered, IsEmpty());
    queue.runPending();
    EXPECT_THAT(answered, ElementsAre("logs cleared", "refused"));
}

} // namespace
} // namespace nimbrel::test
