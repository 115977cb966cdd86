/*
 * Checks the service's side of the line protocol without sockets or further threads: cutting bytes
 * into lines, turning frames into lines and back, and the loop that serves one connection. A test
 * first lines up what the peer does, then makes one call to serve, which runs the whole script on
 * the test's thread. Steps that act while a read times out move the clock, give replies or stop
 * the sessions in between. The usual handler only keeps the replies, so a request stays open until
 * the test calls its reply or drops it.
 */
#include <gmock/gmock.h>

#include <deque>

#include "IPC/DaemonSessions.h"
#include "support/ManualQueue.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using namespace DaemonRead;

// Appends once and then drains the buffer; a line without its end stays inside for the next call.
std::vector<DaemonReadResult> feed(DaemonLineBuffer& buffer, std::string_view bytes) {
    buffer.append(bytes);
    std::vector<DaemonReadResult> results;
    while (auto result = buffer.next()) results.push_back(*result);
    return results;
}

TEST(DaemonLineBuffer, CutsLinesAndDropsOneThatGrowsTooLong) {
    DaemonLineBuffer buffer(8);
    // Only the one carriage return right before the newline is cut, so two of them leave one. The
    // byte that is not UTF-8 becomes the replacement character. The last eight bytes are exactly
    // at the limit and wait for more.
    EXPECT_THAT(feed(buffer, "a\r\nb\r\r\n\n\xff\nlonger than eight\n12345678"),
                ElementsAre(Line{"a"}, Line{"b\r"}, Line{""}, Line{"\uFFFD"}, TooLong{}));
    // The ninth byte is refused at once, without waiting for the line's end, and the rest of that
    // line is then swallowed without a second report.
    EXPECT_THAT(feed(buffer, "9"), ElementsAre(TooLong{}));
    EXPECT_THAT(feed(buffer, "still the same line"), ElementsAre());
    EXPECT_TRUE(buffer.isEmpty());
    // Everything up to the first newline still belongs to the refused line; the two letters after
    // the last one are kept and completed by the next call.
    EXPECT_THAT(feed(buffer, "its end\nnext\nha"), ElementsAre(Line{"next"}));
    EXPECT_THAT(feed(buffer, "lf\n"), ElementsAre(Line{"half"}));
}

/// The limit is the same whether a line comes whole or a byte at a time: its end must not slip through in the read
/// that brings it.
TEST(DaemonLineBuffer, RefusesALinePastTheLimitHoweverItsBytesArrive) {
    constexpr std::size_t limit = 64;
    struct Case {
        std::size_t length;
        std::size_t chunk;
        bool accepted;
    };
    // The chunk sizes put the limit at different places within a read. With 65 bytes in reads of
    // 16, four reads bring exactly 64, and the fifth brings the byte too many together with the
    // newline and the next line. With 81 bytes a read, the first alone is past the limit.
    for (Case sent : std::vector<Case>{{limit, 1, true},
                                       {limit, 7, true},
                                       {limit, 1000, true},
                                       {limit + 1, 1, false},
                                       {limit + 1, 16, false},
                                       {limit + 1, 1000, false},
                                       {limit + 17, 5, false},
                                       {limit + 17, 64, false},
                                       {limit + 17, 65, false},
                                       {limit * 2, 81, false}}) {
        SCOPED_TRACE(testing::Message() << sent.length << " bytes in reads of " << sent.chunk);
        DaemonLineBuffer buffer(limit);
        // The short line behind it shows that a refusal costs one line and no more.
        std::string bytes = std::string(sent.length, 'x') + "\nnext\n";
        std::vector<DaemonReadResult> results;
        for (std::size_t at = 0; at < bytes.size(); at += sent.chunk) {
            for (auto& result : feed(buffer, std::string_view(bytes).substr(at, sent.chunk))) results.push_back(result);
        }
        DaemonReadResult first = sent.accepted ? DaemonReadResult(Line{std::string(sent.length, 'x')}) : TooLong{};
        EXPECT_THAT(results, ElementsAre(first, Line{"next"}));
    }
}

// The largest 64-bit number would be rounded if it passed through a double, which holds 53 bits
// exactly. The newline within the text is written as an escape, so the only real one ends the
// line.
TEST(DaemonFraming, WritesOneLineAndKeepsEveryBitOfAnId) {
    EXPECT_EQ(DaemonFraming::line(DaemonFrame::asking(1, Request::Snapshot{})),
              "{\"id\":1,\"request\":{\"snapshot\":{}},\"v\":1}\n");
    auto answer = DaemonFrame::answering(UINT64_MAX, Response::Failure{"a\nb"});
    std::string line = DaemonFraming::line(answer);
    EXPECT_EQ(line, R"({"id":18446744073709551615,"response":{"failure":{"_0":"a\nb"}},"v":1})"
                    "\n");
    EXPECT_TRUE(DaemonFraming::frame(line) == answer);
}

// The ids go from one digit to twenty and back to the first, so nothing of a longer number may
// linger in a later line.
TEST(DaemonSnapshotLines, GiveTheLineOfTheFramingForEachRequestAndFollowTheSnapshot) {
    DaemonSnapshotLines lines;
    Response::Snapshot snapshot;
    snapshot.snapshot.configurationDigest = "first";
    for (std::uint64_t id : {std::uint64_t(7), UINT64_MAX, std::uint64_t(7)}) {
        EXPECT_EQ(lines.line(id, snapshot), DaemonFraming::line(DaemonFrame::answering(id, snapshot)));
    }
    // The object is the same and only its content changes, so telling snapshots apart by address
    // would give the old line here.
    snapshot.snapshot.configurationDigest = "second";
    EXPECT_EQ(lines.line(8, snapshot), DaemonFraming::line(DaemonFrame::answering(8, snapshot)));
}

/// Each read takes the next step of a script; after the last one the peer has closed.
struct ScriptedConnection final : DaemonClientConnection {
    using Step = std::function<DaemonReadResult()>;

    std::string peerDescription() const override { return "the peer"; }
    uid_t peerUser() const override { return 1000; }
    DaemonReadResult readLine(Seconds) override {
        if (steps.empty()) return Closed{};
        // The step leaves the script before it runs, so it finds only the steps still to come.
        Step step = std::move(steps.front());
        steps.pop_front();
        return step();
    }
    void write(std::string line, int, Seconds) override { written.push_back(line.substr(0, line.size() - 1)); }
    // Both endings append, so a connection that is ended twice shows it in the text.
    void closeAfterBadFrames() override { ending += "bad frames"; }
    void close() override { ending += "closed"; }
    bool hasGone() override { return gone; }
    // Moving the share out leaves null behind, so it is handed over once and the peer does not
    // keep it alive.
    DaemonLineBudget::Share takeLineShare() override { return std::move(share); }

    std::deque<Step> steps;
    DaemonLineBudget::Share share;
    bool gone = false;
    std::vector<std::string> written;
    std::string ending;
};

class Sessions : public testing::Test {
protected:
    void peerSends(DaemonReadResult result) {
        peer->steps.emplace_back([result] { return result; });
    }
    void peerSends(std::string text) { peerSends(Line{std::move(text)}); }
    void peerAsks(std::uint64_t id, HelperRequest request) {
        peerSends(DaemonFraming::line(DaemonFrame::asking(id, std::move(request))));
    }
    /// While a read waits in vain.
    void meanwhile(Job job) {
        // The comma runs the job first and then gives the timeout as the result of the read, so
        // the job acts between two reads of the serving loop.
        peer->steps.emplace_back([job] { return job(), Timeout{}; });
    }

    ManualClock clock;
    std::shared_ptr<ScriptedConnection> peer = std::make_shared<ScriptedConnection>();
    std::vector<HelperReply> replies;
    std::vector<std::string> log;
    // Declared last, because it uses the clock and its callbacks write to the lists above. As the
    // tests below show, two requests may be open at once, an idle connection ends after 300
    // seconds, a line may have 100 bytes, and the second bad frame in a row ends the connection.
    DaemonSessions sessions{
        {2, 64, 5, 300, 100, 2},
        [this](HelperRequest, HelperReply reply, auto) { return replies.push_back(std::move(reply)), true; },
        [this](const std::string& line) { log.push_back(line); },
        clock};
};

TEST_F(Sessions, RefuseEachKindOfBadFrame) {
    std::string noID =
        R"({"error":{"code":"badFrame","message":"кадр не разобран: нужен JSON-объект с номером id"},"v":1})";
    // A refusal carries the id whenever one can be read from the frame; an empty object, an array
    // and a negative number give none.
    std::vector<std::pair<DaemonReadResult, std::string>> cases{
        {Line{"{}"}, noID},
        {Line{"[1]"}, noID},
        {Line{R"({"id":-1,"request":{"snapshot":{}}})"}, noID},
        {Line{R"({"id":3})"}, R"({"error":{"code":"badFrame","message":"в кадре нет запроса"},"id":3,"v":1})"},
        {Line{R"({"id":4,"v":2,"request":{"snapshot":{}}})"},
         R"({"error":{"code":"unsupportedEnvelope",)"
         R"("message":"версия конверта 2 не поддерживается: служба понимает 1"},"id":4,"v":1})"},
        {TooLong{}, R"({"error":{"code":"frameTooLarge","message":"строка длиннее 100 байт"},"v":1})"},
    };
    for (const auto& [frame, refusal] : cases) {
        *peer = {};
        // Three are sent and two answered: the second ends the connection, and the third is not
        // read.
        for (int count = 0; count < 3; ++count) peerSends(frame);
        sessions.serve(peer);
        EXPECT_THAT(peer->written, ElementsAre(refusal, refusal));
        EXPECT_EQ(peer->ending, "bad frames");
    }
    EXPECT_TRUE(replies.empty());
    // The overlong line comes last among the cases and is yet the first entry, so the refusals
    // before it left no log line.
    EXPECT_EQ(log.at(0), "строка длиннее 100 байт от the peer: отброшена");
}

// Three bad frames come, but never two together. The unknown request is answered as a failure and
// breaks the row, as the snapshot does later. The empty line gets no answer, which leaves four
// written lines: three refusals and that failure.
TEST_F(Sessions, CountOnlyBadFramesInARow) {
    for (auto line :
         {"x", R"({"id":1,"request":{"later":{}}})", "x", "", R"({"id":2,"request":{"snapshot":{}}})", "x"}) {
        peerSends(line);
    }
    sessions.serve(peer);
    EXPECT_EQ(peer->ending, "closed");
    EXPECT_EQ(replies.size(), 1U);
    ASSERT_EQ(peer->written.size(), 4U);
    EXPECT_EQ(peer->written[1],
              R"({"id":1,"response":{"failure":{"_0":"Неизвестный запрос: обновите Vodevov"}},"v":1})");
}

TEST_F(Sessions, AreBusyUntilAReplyMakesRoom) {
    // Two may be open, so 5 and 6 reach the handler and 7 is refused on the spot. The answer to 6
    // makes the room that 8 then takes, which becomes the third kept reply.
    for (std::uint64_t id : {5, 6, 7}) peerAsks(id, Request::DisableAll{});
    meanwhile([&] { replies.at(1)(Response::Ok{}); });
    peerAsks(8, Request::DisableAll{});
    sessions.serve(peer);
    // The serving loop has returned by now, and the reply still reaches the peer.
    replies.at(2)(Response::Ok{});
    EXPECT_THAT(peer->written,
                ElementsAre(R"({"error":{"code":"busy",)"
                            R"("message":"Служба Davazura занята: слишком много запросов сразу"},"id":7,"v":1})",
                            R"({"id":6,"response":{"ok":{}},"v":1})", R"({"id":8,"response":{"ok":{}},"v":1})"));
}

TEST_F(Sessions, HoldTheRoomOfALineUntilItsRequestHasBeenAnswered) {
    auto line = std::make_shared<int>();
    // Watches the share without keeping it alive; the test gives its own pointer away in the next
    // step.
    std::weak_ptr<const void> held = line;
    peer->share = std::move(line);
    peerAsks(1, Request::DisableAll{});
    auto bad = std::make_shared<int>();
    std::weak_ptr<const void> refused = bad;
    meanwhile([&] { peer->share = std::move(bad); });
    peerSends("not a frame");
    sessions.serve(peer);
    // A line that was no request gives its room back at once, while that of the request stays held
    // even after serving has ended.
    EXPECT_TRUE(refused.expired());
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_FALSE(held.expired());
    replies[0](Response::Ok{});
    replies.clear();
    EXPECT_TRUE(held.expired());
}

TEST_F(Sessions, FollowWhetherTheConnectionIsIdle) {
    auto idleness = std::make_shared<DaemonIdleness>(clock);
    std::vector<std::optional<Seconds>> seen;
    // Records the idle time as a step of the script, so it is taken while the connection is being
    // served.
    auto look = [&](Seconds passing) {
        meanwhile([&, passing] { clock.advance(passing), seen.push_back(idleness->idleFor()); });
    };
    look(3);
    peerAsks(1, Request::DisableAll{});
    look(5);
    // The clock moves before the reply is dropped, so idleness is counted from the drop and the
    // next look finds 1, not 8.
    meanwhile([&] { clock.advance(7), replies.clear(); });
    look(1);
    peerAsks(2, Request::DisableAll{});
    sessions.serve(peer, idleness);
    // Dropped unanswered, the last request no longer keeps it busy.
    replies.clear();
    EXPECT_THAT(seen, ElementsAre(3, std::nullopt, 1));
    // It goes on following the connection after serving has ended; the clock has not moved since
    // the drop, hence zero.
    EXPECT_EQ(idleness->idleFor(), 0);
}

TEST_F(Sessions, TellTheHandlerWhetherThePeerStillWaitsAndPassOnItsRefusal) {
    std::vector<std::function<bool()>> stillAsked;
    bool full = true;
    DaemonSessions lane(
        {1, 64, 5, 300, 100, 2},
        [&](HelperRequest, HelperReply, RequestAsker asker) {
            EXPECT_EQ(asker.user, 1000U);
            stillAsked.push_back(std::move(asker.stillAsked));
            return !full;
        },
        [](const std::string&) {}, clock);
    peerAsks(1, Request::DisableAll{});
    meanwhile([&] { full = false; });
    // The refusal gave its place back, so this one is not refused by the connection's own limit of one.
    peerAsks(2, Request::DisableAll{});
    lane.serve(peer);
    // One line only: the handler lets the second reply go without calling it, and that writes
    // nothing.
    EXPECT_THAT(peer->written, ElementsAre(HasSubstr(R"("code":"busy")")));
    ASSERT_EQ(stillAsked.size(), 2U);
    // The question can still be asked after serving has ended, and its answer follows the
    // connection, not the reply.
    EXPECT_TRUE(stillAsked[1]());
    peer->gone = true;
    EXPECT_FALSE(stillAsked[1]());
}

TEST_F(Sessions, RefuseARequestThatLostItsPlaceAsBusyAndTakeTheNext) {
    std::vector<std::function<void()>> refusals;
    DaemonSessions lane(
        {1, 64, 5, 300, 100, 2},
        [&](HelperRequest, HelperReply, RequestAsker asker) {
            // The handler accepts the request and keeps only the means to refuse it later.
            refusals.push_back(std::move(asker.refused));
            return true;
        },
        [](const std::string&) {}, clock);
    peerAsks(1, Request::DisableAll{});
    // Another user's request takes its place while it waits.
    meanwhile([&] { refusals.at(0)(); });
    peerAsks(2, Request::DisableAll{});
    lane.serve(peer);
    EXPECT_THAT(peer->written, ElementsAre(testing::AllOf(HasSubstr(R"("code":"busy")"), HasSubstr(R"("id":1,)"))));
    EXPECT_EQ(refusals.size(), 2U) << "the refusal gave back its place of the connection's own limit of one";
}

TEST_F(Sessions, OnlyReadWhileShuttingDownAndEndWhenStopped) {
    sessions.beginShutdown();
    peerAsks(1, Request::DisableAll{});
    peerAsks(2, Request::Snapshot{});
    // Stops the loop before the third request is read, so that one stays in the script.
    meanwhile([&] { sessions.stop(); });
    peerAsks(3, Request::DisableAll{});
    sessions.serve(peer);
    EXPECT_THAT(peer->written, ElementsAre(HasSubstr(R"("code":"shuttingDown")")));
    EXPECT_EQ(replies.size(), 1U);
    EXPECT_EQ(peer->ending, "closed");

    // Clears both the stop and the shutdown: the request left in the script is now read, and
    // although it changes something it reaches the handler as the second one.
    sessions.reset();
    sessions.serve(peer);
    EXPECT_EQ(replies.size(), 2U);
}

// Neither an empty line nor one overlong line restarts the idle time: 200 and 50 give 250, and 51
// more pass the limit of 300. A single bad frame is also too few to end the connection by itself.
TEST_F(Sessions, CloseAnIdleConnectionWhateverEmptyLinesItSends) {
    auto idleness = std::make_shared<DaemonIdleness>(clock);
    std::optional<Seconds> idleAfterEmptyLine;
    meanwhile([&] { clock.advance(200); });
    peerSends("");
    meanwhile([&] { clock.advance(50), idleAfterEmptyLine = idleness->idleFor(); });
    peerSends(TooLong{});
    meanwhile([&] { clock.advance(51); });
    peerSends("never read");
    sessions.serve(peer, idleness);
    EXPECT_EQ(idleAfterEmptyLine, 250);
    // The line left in the script proves that the connection was closed before another read.
    EXPECT_EQ(peer->steps.size(), 1U);
    EXPECT_EQ(peer->ending, "closed");
}

} // namespace
} // namespace nimbrel::test
