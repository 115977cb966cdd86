// The client's transport and the service's sessions, each against the other or against a peer that the test plays,
// over real sockets.

#include <gmock/gmock.h>
#include <sys/socket.h>

#include <future>
#include <list>

#include "IPC/DaemonSocketConnection.h"
#include "IPC/DaemonSocketTransport.h"
#include "Platform/UnixLineConnection.h"
#include "support/Await.h"
#include "support/SignalPest.h"
#include "support/TemporaryDirectory.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;

// The bound for whatever is expected to happen. Waits return as soon as it does, so it can be
// generous without slowing a test that passes.
constexpr Seconds patience = 20;
/// More than a socket takes without its peer reading.
const std::string large(1 << 20, 'x');

// A failure carries free text, which lets a test tell its answers apart and make them as large as
// it likes.
HelperResponse saying(std::string text) {
    return Response::Failure{std::move(text)};
}

// Binds and listens before the test's body starts, so a client can connect before anyone accepts;
// the kernel keeps the connection in the backlog.
class DaemonSocket : public testing::Test {
protected:
    DaemonSocket() {
        sockaddr_un address = Sockets::unixAddress(path).value();
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // With a backlog of zero Linux still lets one connection wait to be accepted, and a second
        // one has to wait for room. The test of the connect timeout rests on this.
        EXPECT_EQ(::listen(listener.get(), 0), 0);
    }

    FileDescriptor accept() {
        // The listener does not block, so the wait comes first. On Linux the accepted socket does
        // not inherit that flag.
        EXPECT_TRUE(Sockets::waitReadable(listener.get(), patience));
        return FileDescriptor(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    TemporaryDirectory directory;
    std::string path = directory / "socket";
    FileDescriptor listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    ManualQueue queue;
};

using LineConnection = DaemonSocket;

TEST_F(LineConnection, SaysWhyItCannotConnect) {
    // Linux has room for 108 bytes in a socket address, so a path of 104 is refused by the
    // program's own limit.
    EXPECT_EQ(UnixLineConnection::connect(std::string(104, 'a')).error(), (Sockets::Failure{"path", ENAMETOOLONG}));
    EXPECT_EQ(UnixLineConnection::connect("/no/such").error(), (Sockets::Failure{"connect /no/such", ENOENT}));
    // Kept in a variable so that it goes on filling the backlog; the next attempt then cannot
    // complete and runs into its time limit.
    auto fillsTheBacklog = UnixSocketConnector().connect(path);
    EXPECT_EQ(UnixLineConnection::connect(path, 0.05).error(), (Sockets::Failure{"connect " + path, ETIMEDOUT}));
}

TEST_F(LineConnection, GivesEveryLineThatCameBeforeTheEnd) {
    auto client = UnixLineConnection::connect(path).value();
    UnixLineConnection server(accept());
    EXPECT_EQ(client->readLine(0.01), std::nullopt);
    EXPECT_TRUE(server.write("one\r\ntwo\nlast\r"));
    server.close();
    EXPECT_FALSE(server.write("more\n"));
    EXPECT_EQ(client->readLine(patience), "one");
    // Sent together with the first line, so no waiting is needed even with a limit of zero.
    EXPECT_EQ(client->readLine(0), "two");
    // The peer has closed, but the unfinished last line has not been handed out yet, and until
    // then the connection does not count as closed. That line keeps its carriage return, since no
    // newline follows it.
    EXPECT_FALSE(client->isClosed());
    EXPECT_EQ(client->readLine(patience), "last\r");
    EXPECT_TRUE(client->isClosed());
}

// A client that has only shut down its sending side looks closed to a read but can still take
// answers. The first round stops there, the second also closes the socket, and only then has the
// peer gone.
TEST_F(LineConnection, HasGoneOnlyWhenThePeerHasClosedItsEnd) {
    for (bool wholly : {false, true}) {
        FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = Sockets::unixAddress(path).value();
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        DaemonSocketConnection served(accept(), {"the test", 1000}, 1000);
        EXPECT_FALSE(served.hasGone());
        // As socat does at the end of its input: it still reads the answers.
        ASSERT_EQ(::send(client.get(), "{}\n", 3, MSG_NOSIGNAL), 3);
        ::shutdown(client.get(), SHUT_WR);
        EXPECT_EQ(served.readLine(patience), DaemonReadResult(DaemonRead::Line{"{}"}));
        EXPECT_EQ(served.readLine(patience), DaemonReadResult(DaemonRead::Closed{}));
        // Ending the service's own side must not blur the difference, since it may still owe the
        // client answers.
        served.close();
        if (wholly) client.reset();
        EXPECT_EQ(served.hasGone(), wholly) << wholly;
    }
}

TEST_F(LineConnection, TakesRoomForALongLineAsItsBytesComeAndKeepsItUntilItsRequestHasGone) {
    constexpr uid_t user = 1000;
    const std::size_t longest = (1 << 20) + DaemonSocketConnection::readChunk;
    // With half of the total kept for root, one longest line and one read more are all this user
    // can have, over both connections together.
    DaemonLineBudget budget({.total = 2 * longest, .keptForRoot = longest, .perUser = longest});
    const std::string longLine(600 << 10, 'x');
    auto first = UnixLineConnection::connect(path).value();
    DaemonSocketConnection servingFirst(accept(), {"first", user}, 1 << 20, &budget);
    auto second = UnixLineConnection::connect(path).value();
    DaemonSocketConnection servingSecond(accept(), {"second", user}, 1 << 20, &budget);

    // A trickling sender holds what has come, and the rest of the user's share is there for its other connections.
    ASSERT_TRUE(first->write(std::string(40 << 10, 'x')));
    EXPECT_EQ(servingFirst.readLine(0.2), DaemonReadResult(DaemonRead::Timeout{}));
    // The two probes bracket what the 40 KiB have cost so far. The first fits, so at most 128 KiB
    // are held; the second does not, so it is more than 32 KiB. The first grant is dropped at once
    // and does not distort the second.
    EXPECT_NE(budget.take(user, longest - (128 << 10), 0), nullptr);
    EXPECT_EQ(budget.take(user, longest - (32 << 10), 0), nullptr);

    // One line at a time grows, and once it is whole, the next.
    auto sending = std::async(std::launch::async, [&] { return second->write(longLine + "\n"); });
    // The sender needs a thread of its own, as its line is more than the socket takes unread.
    // Nothing comes of it yet, because the unfinished line of the first connection holds the turn
    // to grow.
    EXPECT_EQ(servingSecond.readLine(0.2), DaemonReadResult(DaemonRead::Timeout{}));
    ASSERT_TRUE(first->write("\n"));
    EXPECT_EQ(servingFirst.readLine(patience), DaemonReadResult(DaemonRead::Line{std::string(40 << 10, 'x')}));
    // The share is dropped right here, which returns the room of the first line to the user.
    EXPECT_NE(servingFirst.takeLineShare(), nullptr);
    EXPECT_EQ(servingSecond.readLine(patience), DaemonReadResult(DaemonRead::Line{longLine}));
    DaemonLineBudget::Share share = servingSecond.takeLineShare();
    EXPECT_NE(share, nullptr);
    EXPECT_EQ(budget.take(user, longest - (600 << 10), 0), nullptr) << "the line's room is held";
    // A short line needs no room.
    ASSERT_TRUE(second->write("{}\n"));
    EXPECT_EQ(servingSecond.readLine(patience), DaemonReadResult(DaemonRead::Line{"{}"}));
    // Null means that no room was taken for this line, not that it was refused.
    EXPECT_EQ(servingSecond.takeLineShare(), nullptr);
    share.reset();
    // Fits only if the user holds at most 64 KiB, so the long line's room has come back.
    EXPECT_NE(budget.take(user, longest - (64 << 10), 0), nullptr);
    EXPECT_TRUE(sending.get());
}

TEST_F(LineConnection, KeepsItsTimeLimitsWhileSignalsArrive) {
    auto client = UnixLineConnection::connect(path).value();
    FileDescriptor silent = accept();
    const SignalPest pest(patience);
    constexpr Seconds brief = 0.3;
    // Started before the call, so finding it expired afterwards proves that the read waited its
    // full time and was not cut short by a signal.
    Deadline reading(brief);
    EXPECT_EQ(client->readLine(brief), std::nullopt);
    EXPECT_TRUE(reading.expired());
    EXPECT_FALSE(client->isClosed());
    Deadline writing(brief);
    // The peer never reads, so the line gets stuck partway. Unlike a read that times out, this
    // closes the connection, because whatever followed would be joined to the half line.
    EXPECT_FALSE(client->writeWithin(large + "\n", brief));
    EXPECT_TRUE(writing.expired());
    EXPECT_TRUE(client->isClosed());
    EXPECT_TRUE(pest.isPestering());
}

/// The test plays the service.
class Transport : public DaemonSocket {
protected:
    using Call = Started<HelperResponse>;

    Call& send(HelperRequest request = Request::Snapshot{}) {
        // Sends at once and keeps the call, so a test can have several open and look at each
        // later.
        return calls.emplace_back(queue, transport->send(std::move(request)));
    }

    /// The number of the next request, which comes on a new connection when the test has none.
    std::uint64_t receive() {
        // Accepted only when needed: a test that drops its end makes the next call wait for a new
        // connection of the transport.
        if (!service) service.emplace(accept());
        return DaemonFraming::frame(service->readLine(patience).value()).value().id.value();
    }

    void answer(const DaemonFrame& frame) { ASSERT_TRUE(service->write(DaemonFraming::line(frame))); }

    /// The text of `saying`, or what was thrown.
    std::string outcome(Call& call) try {
        if (!queue.runUntil([&] { return call.isDone(); })) return "still waiting";
        return std::get<Response::Failure>(call.result()).message;
    } catch (const DaemonSocketTransport::Failure& failure) {
        // The dash marks a failure without a code from the service, such as a timeout or an answer
        // that cannot be understood.
        return "thrown " + failure.code.value_or("-") + ": " + failure.what();
    }

    std::optional<DaemonSocketTransport> transport{path};
    std::optional<UnixLineConnection> service;
    // A list, because the references that send gives out must stay valid while more calls are
    // added.
    std::list<Call> calls;
};

TEST_F(Transport, MatchesAnswersByTheirNumbers) {
    Call &first = send(), &second = send(), &third = send(), &fourth = send(), &fifth = send();
    for (std::uint64_t id = 1; id <= 5; ++id) EXPECT_EQ(receive(), id);
    // The junk, the frame with only an id and the answer without one settle nothing, so call 1 is
    // still open for its real answer. The unknown answer to 3 does settle that call, as an error.
    service->write("junk\n{\"id\":1}\n{\"response\":{\"ok\":{}}}\n{\"id\":3,\"response\":{\"later\":{}}}\n");
    answer(DaemonFrame::refusing(2, "busy", "not now"));
    answer(DaemonFrame::answering(1, saying("one")));
    // Without an id the refusal falls on every call still open, here 4 and 5; the first three are
    // settled already.
    answer(DaemonFrame::refusing(std::nullopt, "badFrame", "for all"));
    EXPECT_EQ(outcome(first), "one");
    EXPECT_EQ(outcome(second), "thrown busy: not now");
    EXPECT_EQ(outcome(third), "thrown -: служба Davazura ответила непонятно: обновите Vodevov");
    EXPECT_EQ(outcome(fourth), "thrown badFrame: for all");
    EXPECT_EQ(outcome(fifth), "thrown badFrame: for all");
}

TEST_F(Transport, GivesEachRequestItsOwnTime) {
    Call &snapshot = send(), &probe = send(Request::Probe{}), &uninstall = send(Request::PrepareUninstall{});
    for (int count = 0; count < 3; ++count) receive();
    // At 29 seconds the snapshot is past its 20 and the probe just short of its 30. The 30 more
    // make 59, which the uninstall request still outlasts.
    queue.advance(29);
    EXPECT_EQ(outcome(snapshot), "thrown -: служба не ответила за 20 с");
    EXPECT_FALSE(probe.isDone());
    queue.advance(30);
    EXPECT_EQ(outcome(probe), "thrown -: служба не ответила за 30 с");
    // The call with this number has already failed; the late answer is passed over and does not
    // disturb the next one on the same connection.
    answer(DaemonFrame::answering(1, saying("too late")));
    answer(DaemonFrame::answering(3, saying("in time")));
    EXPECT_EQ(outcome(uninstall), "in time");
}

TEST_F(Transport, ConnectsAgainAfterARestartOrAResetAndCountsOn) {
    Call& lost = send();
    receive();
    service.reset();
    EXPECT_EQ(outcome(lost), "thrown -: служба Davazura перезапустилась или закрыла соединение");

    Call& dropped = send();
    receive();
    transport->reset();
    EXPECT_EQ(outcome(dropped), "thrown -: соединение со службой закрыто");
    // The test's end of the old connection has to go, or the next receive would read from it and
    // not accept the new one.
    service.reset();

    Call& served = send();
    // The numbers go on across connections and do not start again at 1.
    EXPECT_EQ(receive(), 3U);
    answer(DaemonFrame::answering(3, saying("back")));
    EXPECT_EQ(outcome(served), "back");
}

TEST_F(Transport, GivesUpOnAServiceThatDoesNotReadAndLeavesNoHalfLineOpen) {
    // One second for the request that gets stuck and far longer for the other, so only the first
    // can run out of time.
    transport.emplace(path, [](const HelperRequest& request) { return request.index() == 0 ? 1 : patience; });
    Call &stuck = send(Request::Hello{large}), &behind = send();
    // Kept open but never read, and apart from the fixture's own connection, so the next receive
    // accepts another one. The second request must arrive there whole, not behind the half line.
    FileDescriptor hung = accept();
    EXPECT_EQ(outcome(stuck), "thrown -: служба не ответила за 1 с");
    EXPECT_EQ(receive(), 2U);
    answer(DaemonFrame::answering(2, saying("on a new connection")));
    EXPECT_EQ(outcome(behind), "on a new connection");
}

// Open calls end with an error when the transport is destroyed, so nobody is left waiting for
// them, and the service sees the connection close.
TEST_F(Transport, EndsItsConnectionAndItsCallsWhenDropped) {
    Call& waiting = send();
    receive();
    transport.reset();
    EXPECT_EQ(outcome(waiting), "thrown -: соединение со службой закрыто");
    EXPECT_EQ(service->readLine(patience), std::nullopt);
    EXPECT_TRUE(service->isClosed());
}

TEST_F(Transport, TellsTheUserWhatToDoWhenItCannotConnect) {
    // Closing the listener leaves the socket's file in place, so the connection is refused rather
    // than the path not found.
    listener.reset();
    EXPECT_EQ(outcome(send()), "thrown -: служба Davazura не запущена (sudo systemctl start nimbrel-daemon)");
    auto explained = [](int code) {
        return inEnglish([&] { return DaemonSocketTransport::explain({"socket", code}); });
    };
    EXPECT_EQ(explained(EACCES),
              "no access to the Nimbrel service: add the user to the nimbrel group and log in again");
    EXPECT_THAT(explained(ETIMEDOUT), HasSubstr("sudo systemctl restart nimbrel-daemon"));
    EXPECT_THAT(explained(EMFILE), HasSubstr("socket: Too many open files"));
    // Asked outside the English block, the markers still contain the English wording.
    EXPECT_TRUE(DaemonSocketTransport::noAccessMarkers().contains("no access to the Nimbrel service"));
    EXPECT_TRUE(DaemonSocketTransport::notRunningMarkers().contains("the Nimbrel service is not running"));
}

/// The test's own thread stands for the engine's queue: it gives the replies, and would hang if one of them blocked.
class Service : public DaemonSocket {
protected:
    ~Service() override {
        // Without this a test that ends with its connection open would hang, because destroying
        // the future waits for the serving thread.
        if (sessions) sessions->stop();
    }

    void serveNextConnection(Seconds writeTimeout = patience) {
        auto keep = [this](HelperRequest, HelperReply reply, auto) {
            // The handler runs on the serving thread. Passing the reply through the queue means
            // that only the test's thread touches the list, while it runs the queue.
            queue.async([this, kept = std::move(reply)]() mutable { replies.push_back(std::move(kept)); });
            return true;
        };
        sessions.emplace(DaemonSessionLimits{16, 3, writeTimeout, 300, 1000, 2}, keep, [](const std::string&) {});
        // The accept happens on the new thread too, so the test can go on and connect.
        serving = std::async(std::launch::async, [this] {
            sessions->serve(std::make_shared<DaemonSocketConnection>(
                accept(), DaemonSocketConnection::Peer{"the test", 1000}, 1000));
        });
    }

    /// Returns once the handler has the requests.
    void connectAndAsk(std::size_t count) {
        // The connection owns the descriptor from here on; the plain number remains for the calls
        // that need the raw socket.
        client.emplace(FileDescriptor(clientSocket));
        sockaddr_un address = Sockets::unixAddress(path).value();
        ASSERT_EQ(::connect(clientSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        for (std::size_t id = 1; id <= count; ++id) {
            client->write(DaemonFraming::line(DaemonFrame::asking(id, Request::DisableAll{})));
        }
        ASSERT_TRUE(queue.runUntil([&] { return replies.size() == count; }));
    }

    bool hasEnded() {
        // Half the usual write limit of 20 seconds, so a connection cut off merely because a write
        // timed out would end too late to pass.
        return serving.wait_for(std::chrono::duration<double>(patience / 2)) == std::future_status::ready;
    }

    std::vector<HelperReply> replies;
    std::optional<DaemonSessions> sessions;
    // Destroyed before the sessions declared above it, and its destructor waits for the thread, so
    // the thread cannot outlive the sessions it uses.
    std::future<void> serving;
    int clientSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::optional<UnixLineConnection> client;
};

TEST_F(Service, AnswersTheRealClientInAnyOrder) {
    serveNextConnection();
    DaemonSocketTransport transport(path);
    Started first(queue, transport.send(Request::Snapshot{})), second(queue, transport.send(Request::DisableAll{}));
    ASSERT_TRUE(queue.runUntil([&] { return replies.size() == 2; }));
    // Answered in reverse, the large one first; the client has to sort them by number.
    replies[1](saying(large));
    replies[0](Response::Ok{});
    ASSERT_TRUE(queue.runUntil([&] { return first.isDone() && second.isDone(); }));
    EXPECT_TRUE(first.result() == HelperResponse(Response::Ok{}));
    EXPECT_TRUE(second.result() == saying(large));
}

TEST_F(Service, KeepsWholeLinesForAReaderThatComesLate) {
    // One reply of any size, and below a megabyte behind it.
    const std::vector<std::string> texts{large + large, std::string(400 << 10, 'y'), std::string(400 << 10, 'z')};
    serveNextConnection();
    connectAndAsk(3);
    // The client has not read a byte yet and this same thread will read later, so a reply that
    // blocked would hang the test.
    for (std::size_t at = 0; at < 3; ++at) replies[at](saying(texts[at]));
    for (std::uint64_t id = 1; id <= 3; ++id) {
        EXPECT_TRUE(DaemonFraming::frame(client->readLine(patience).value()) ==
                    DaemonFrame::answering(id, saying(texts[id - 1])));
    }
}

TEST_F(Service, CutsOffAClientThatLetsTooMuchWait) {
    serveNextConnection();
    connectAndAsk(4);
    // One megabyte may be on its way whatever its size, but three more pile up behind it.
    for (auto& reply : replies) reply(saying(large));
    EXPECT_TRUE(hasEnded());
}

TEST_F(Service, CutsOffAClientThatLetsAMegabyteWaitBehindAReply) {
    serveNextConnection();
    connectAndAsk(3);
    // The first reply may be of any size; the two behind it make 1200 KiB, more than the megabyte
    // of 1024.
    for (auto& reply : replies) reply(saying(std::string(600 << 10, 'x')));
    EXPECT_TRUE(hasEnded());
}

TEST_F(Service, CutsOffAClientThatLetsALineWaitTooLong) {
    serveNextConnection(0.05);
    connectAndAsk(1);
    // A single line with nothing behind it, so only the short write limit can end this connection.
    replies[0](saying(large));
    EXPECT_TRUE(hasEnded());
}

TEST_F(Service, DropsAnOverlongLineAndReadsOn) {
    serveNextConnection();
    connectAndAsk(0);
    // The first line is far over the limit of 1000 bytes; the second is read but has no request.
    // Two bad frames in a row then end the connection.
    client->write(large + "\n{\"id\":7}\n");
    EXPECT_THAT(client->readLine(patience).value(), HasSubstr("frameTooLarge"));
    EXPECT_THAT(client->readLine(patience).value(), HasSubstr("\"id\":7"));
    EXPECT_TRUE(hasEnded());
}

TEST_F(Service, SurvivesAReplyToAPeerThatHasVanished) {
    serveNextConnection();
    connectAndAsk(2);
    replies[0](saying(large));
    client.reset();
    EXPECT_TRUE(hasEnded());
    // The peer is gone and serving has ended; the reply must simply return, without an error or a
    // signal that ends the process.
    replies[1](Response::Ok{});
}

TEST_F(Service, StillAnswersAPeerThatHasOnlyStoppedSending) {
    serveNextConnection();
    connectAndAsk(1);
    ::shutdown(clientSocket, SHUT_WR);
    // The end of the client's input ends the serving loop, though one request is still open.
    EXPECT_TRUE(hasEnded());
    replies[0](Response::Ok{});
    // The kept reply was the last thing to hold the connection open; once it is dropped, the
    // client sees the end.
    replies.clear();
    EXPECT_EQ(client->readLine(patience), R"({"id":1,"response":{"ok":{}},"v":1})");
    EXPECT_EQ(client->readLine(patience), std::nullopt);
    EXPECT_TRUE(client->isClosed());
}

} // namespace
} // namespace nimbrel::test
