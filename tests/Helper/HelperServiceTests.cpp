// The service in this process, with the real client. Who is admitted, and real updates, are shown in the lab.

#include <gmock/gmock.h>

#include <filesystem>
#include <list>

#include "Helper/HelperService.h"
#include "IPC/DaemonSocketTransport.h"
#include "Platform/UnixLineConnection.h"
#include "support/Await.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

using Failure = DaemonSocketTransport::Failure;

class RunningService : public testing::Test {
protected:
    // Without a requirement no client can be admitted, which is what the test of refusals uses.
    void open(std::optional<std::string> requirement = "any-program") {
        // The answer comes from the engine's thread, after this handler has returned, so the reply
        // is moved into the job.
        auto handle = [this](const HelperRequest&, HelperReply reply, auto) {
            engine.async([answer = std::move(reply)] { answer(Response::Ok{}); });
            return true;
        };
        service.emplace(HelperService::Setup{{}, requirement, ::geteuid(), handle, {}, path, directory / "update"});
    }

    TemporaryDirectory directory;
    std::string path = directory / "socket";
    ThreadQueue engine{"engine"};
    // Declared after engine and so destroyed first, while the queue that its handler posts to
    // still exists.
    std::optional<HelperService> service;
    ManualQueue queue;
};

TEST_F(RunningService, AnswersManyClientsOnceResumedAndLeavesNoSocket) {
    // A socket cannot be bound to a path that exists, so opening has to clear this file away
    // first.
    writeFile(path, "left by a helper that was killed");
    open();
    // A list does not move its elements as it grows, so calls under way keep their client where it
    // was.
    std::list<DaemonSocketTransport> clients;
    std::list<Started<HelperResponse>> calls;
    for (int count = 0; count < 8; ++count) {
        DaemonSocketTransport& client = clients.emplace_back(path);
        // Sent before resume, so these 8 times 8 requests have to wait and then all be answered.
        for (int each = 0; each < 8; ++each) calls.emplace_back(queue, client.send(Request::DisableAll{}));
    }
    service->resume();
    ASSERT_TRUE(queue.runUntil([&] { return std::ranges::all_of(calls, &Started<HelperResponse>::isDone); }));
    for (const auto& call : calls) EXPECT_TRUE(call.result() == HelperResponse(Response::Ok{}));

    // Between beginShutdown and stop the service still answers, but only to say that it is ending.
    // Stop is what removes both sockets.
    service->beginShutdown();
    EXPECT_THAT([&] { await(queue, clients.front().send(Request::DisableAll{})); },
                testing::Throws<Failure>(testing::Field(&Failure::code, "shuttingDown")));
    service->stop();
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

TEST_F(RunningService, ARefusedClientAlwaysHearsTheReason) {
    open(std::nullopt);
    service->resume();
    DaemonSocketTransport client(path);
    // Whether the reason arrives before the connection closes is a matter of timing that a single
    // round could miss.
    for (int count = 0; count < 50; ++count) {
        EXPECT_THAT([&] { await(queue, client.send(Request::Snapshot{})); },
                    testing::Throws<Failure>(testing::Field(&Failure::code, "unauthorized")));
    }
}

TEST_F(RunningService, AnUpdateRequestThatNeverEndsIsRefusedAloud) {
    open();
    service->resume();
    auto connection = UnixLineConnection::connect(directory / "update").value();
    // No line end is sent, so the service has to give up on length alone. Its answer shows no path
    // after the colon, as none was ever complete.
    connection->write(std::string(5000, '/'));
    EXPECT_EQ(connection->readLine(20), "Неверный путь к приложению: ");
}

TEST_F(RunningService, ServesOnlySoManyConnectionsAtATime) {
    open();
    service->resume();
    // Held until the end, because a connection that closed would free its place and let the 65th
    // in.
    std::vector<std::shared_ptr<UnixLineConnection>> connections;
    for (int count = 0; count < 65; ++count) connections.push_back(UnixLineConnection::connect(path).value());
    // Each connection is served on a thread of its own, so the one that is turned away need not be the last.
    std::string request = DaemonFraming::line(DaemonFrame::asking(1, Request::DisableAll{}));
    int answered = 0;
    for (const auto& connection : connections) {
        (void)connection->write(request);
        // The write's result is dropped above, because the service may already have closed a
        // connection it turns away. The line that says busy can still be read then.
        auto line = connection->readLine(20);
        ASSERT_TRUE(line);
        if (line->find(R"("code":"busy")") == std::string::npos) {
            EXPECT_THAT(*line, testing::HasSubstr(R"("response":{"ok")"));
            ++answered;
            continue;
        }
        // One line and then the end: a client turned away must not be left waiting on an open
        // connection.
        EXPECT_EQ(connection->readLine(20), std::nullopt);
        EXPECT_TRUE(connection->isClosed());
    }
    EXPECT_EQ(answered, 64);
}

} // namespace
} // namespace nimbrel::test
