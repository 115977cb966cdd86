#include <gmock/gmock.h>

#include "Engine/ClientLane.h"
#include "IPC/DaemonFraming.h"
#include "support/Engine/EngineFixture.h"
#include "support/ManualQueue.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;

/// Each request is a `clearLogs` whose id tells which client asked.
class Lane : public testing::Test {
protected:
    bool ask(int client) {
        return lane.submit({Request::ClearLogs{uuid(static_cast<std::uint8_t>(client))},
                            [this, client](HelperResponse) { answered.push_back(client); },
                            [this, client] { return !gone.contains(client); }});
    }
    HelperResponse run(const HelperRequest& request) {
        int client = std::get<Request::ClearLogs>(request).id->bytes.back();
        done.push_back("request " + std::to_string(client));
        if (auto event = duringRequest.extract(client)) mailbox.post(event.mapped());
        return Response::Ok{};
    }
    Job event(std::string name) {
        return [this, name] { done.push_back(name); };
    }

    ManualQueue queue;
    Mailbox mailbox{queue};
    ClientLane lane{mailbox, 3, std::bind_front(&Lane::run, this)};
    std::map<int, Job> duringRequest;
    std::set<int> gone;
    std::vector<std::string> done;
    std::vector<int> answered;
};

TEST_F(Lane, LetsEverythingElseGoAheadOfTheRequestsThatWait) {
    duringRequest[1] = event("the exit's program died");
    duringRequest[2] = event("a route went away");
    for (int client : {1, 2, 3}) ASSERT_TRUE(ask(client));
    mailbox.post(event("shutdown"));
    queue.runPending();
    EXPECT_THAT(done, ElementsAre("request 1", "shutdown", "the exit's program died", "request 2", "a route went away",
                                  "request 3"));
    EXPECT_THAT(answered, ElementsAre(1, 2, 3));
}

TEST_F(Lane, BoundsTheRequestsOfAllClientsAndDropsThoseOfClientsThatHaveGone) {
    for (int client : {1, 2, 3}) ASSERT_TRUE(ask(client));
    EXPECT_FALSE(ask(4));
    gone = {1, 3};
    EXPECT_TRUE(ask(5));
    EXPECT_TRUE(ask(6));
    EXPECT_FALSE(ask(7));
    gone.insert(2);
    queue.runPending();
    EXPECT_THAT(done, ElementsAre("request 5", "request 6"));
    EXPECT_THAT(answered, ElementsAre(5, 6));
    for (int client : {8, 9, 10}) EXPECT_TRUE(ask(client));
}

struct EngineUnderLoad : EngineFixture {};

TEST_F(EngineUnderLoad, RefusesWithTheBusyTextWhenTooManyWaitAndStillGreets) {
    start();
    std::vector<HelperResponse> responses;
    for (int count = 0; count < 65; ++count) {
        engine->perform(Request::ClearLogs{}, [&](HelperResponse given) { responses.push_back(std::move(given)); });
    }
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_TRUE(responses[0] == HelperResponse(Response::Failure{DaemonFraming::busyText()}));
    engine->perform(Request::Snapshot{}, [&](HelperResponse given) { responses.push_back(std::move(given)); });
    EXPECT_EQ(responses.size(), 2U);
    queue.runPending();
    EXPECT_EQ(responses.size(), 66U);
    EXPECT_EQ(ask(Request::ClearLogs{}).index(), HelperResponse(Response::Ok{}).index());
}

} // namespace
} // namespace nimbrel::test
