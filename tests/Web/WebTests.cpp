/*
 * Exercises the URL helpers and the curl session, mostly against a server on loopback whose reply
 * depends on the path asked for. A test sends a request, runs the queue until the reply or error
 * arrives, and then looks at what the server saw. Requests that must be refused are checked from
 * both sides: by the error text and by the server having seen nothing.
 */
#include <gmock/gmock.h>

#include "Base/Text.h"
#include "Web/Curl/CurlSession.h"
#include "Web/URL.h"
#include "support/Await.h"
#include "support/TemporaryDirectory.h"
#include "support/Web/LoopbackServer.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;

TEST(URL, ExtendsPathsAndEncodesQueries) {
    EXPECT_EQ(URL::appendingPath("https://a.example", "/api/v1"), "https://a.example/api/v1");
    // The new part goes before the query, and the slash already there is not doubled.
    EXPECT_EQ(URL::appendingPath("https://a.example/app/?x=1", "api"), "https://a.example/app/api?x=1");
    // The old query is replaced. The signs &, = and # are escaped, since they would otherwise
    // split the value or end the query.
    EXPECT_EQ(URL::withQuery("https://a.example/p?old", "country", "Я&b=#"),
              "https://a.example/p?country=%D0%AF%26b%3D%23");
}

class CurlSessionTest : public testing::Test {
protected:
    static std::optional<HTTPResponse> respond(const HTTPRequest& request) {
        // No reply at all keeps the client waiting until a timeout or the end of its session.
        if (request.url == "/silent") return std::nullopt;
        // Four bytes are sent where eight are promised, so the client has a status but waits for
        // the rest of the body.
        if (request.url == "/half") return HTTPResponse{200, "half", {{"Content-Length", "8"}}};
        if (request.url == "/huge") return HTTPResponse{200, std::string(CurlSession::maximumReplySize + 1, 'x')};
        if (request.url == "/moved") return HTTPResponse{307, "", {{"Location", "/elsewhere"}}};
        return HTTPResponse{201, request.body.value_or("none"), {{"etag", "\"v1\""}}};
    }

    // Uses a session of its own, as the options differ from test to test. A reply that should not
    // have come is returned as its status, so the comparison fails and shows it.
    std::string failure(HTTPRequest request, HTTPSessionOptions options = {}) {
        CurlSession own(std::move(options));
        try {
            return "status " + std::to_string(await(queue, own.send(std::move(request))).status);
        } catch (const HTTPError& error) {
            return error.what();
        }
    }

    // Members are destroyed in reverse order, so the session goes first and the queue last.
    ManualQueue queue;
    LoopbackServer server{respond};
    CurlSession session{{.userAgent = "Nimbrel/1"}};
};

TEST_F(CurlSessionTest, CarriesRequestAndReplyByteForByte) {
    // The explicit length keeps the zero byte and what follows it.
    std::string body = std::string("a\0b\r\n", 5) + std::string(2 << 20, 'x');
    auto reply = await(queue, session.send({"PUT", server.url() + "/p?q=1", {{"X-One", "1"}, {"X-Empty", ""}}, body}));
    EXPECT_EQ(reply.status, 201);
    // Compared outside the matcher so that a failure does not print two bodies of 2 MiB.
    EXPECT_TRUE(reply.body == body);
    // The server sent "etag", so header names are found whatever their case.
    EXPECT_EQ(reply.header("ETag"), "\"v1\"");

    HTTPRequest seen = server.requests().at(0);
    EXPECT_EQ(seen.method + " " + seen.url, "PUT /p?q=1");
    EXPECT_EQ(seen.header("X-One"), "1");
    EXPECT_EQ(seen.header("X-Empty"), "");
    EXPECT_EQ(seen.header("User-Agent"), "Nimbrel/1");

    // "none" shows that no body was sent, as opposed to an empty one.
    EXPECT_EQ(await(queue, session.send({"DELETE", server.url()})).body, "none");
}

TEST_F(CurlSessionTest, HandsBackARedirectWithoutFollowingIt) {
    EXPECT_EQ(await(queue, session.send({.url = server.url() + "/moved"})).status, 307);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CurlSessionTest, RefusesUnsafeRequestsBeforeSending) {
    // 0.0.0.0 reaches this machine's server too, so a request that slipped through would be seen.
    std::string notLoopback = Text::replacing(server.url(), "127.0.0.1", "0.0.0.0");
    for (std::string url : {notLoopback, Text::replacing(notLoopback, "//", "//127.0.0.1@"),
                            Text::replacing(server.url(), "http", "ftp")}) {
        EXPECT_EQ(failure({.url = url}), "Адрес сайта должен начинаться с https://") << url;
    }
    EXPECT_THAT(failure({.url = "no address"}), HasSubstr("URL"));
    // The line break would make a second header of the value's tail.
    EXPECT_EQ(failure({.url = server.url(), .headers = {{"X-Id", "a\r\nX-Other: b"}}}),
              "В заголовке запроса недопустимый знак");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlSessionTest, GivesUpOnStallsAndEndlessReplies) {
    // Each limit is tried alone: the session's two, then the request's own. The half reply shows
    // that a stall after the headers counts too.
    EXPECT_THAT(failure({.url = server.url() + "/silent"}, {.requestTimeout = 0.1}), HasSubstr("Timeout"));
    EXPECT_THAT(failure({.url = server.url() + "/half"}, {.requestTimeout = 0.1}), HasSubstr("Timeout"));
    EXPECT_THAT(failure({.url = server.url() + "/silent"}, {.resourceTimeout = 0.1}), HasSubstr("Timeout"));
    EXPECT_THAT(failure({.url = server.url() + "/silent", .timeout = 0.1}), HasSubstr("Timeout"));
    EXPECT_THAT(failure({.url = server.url() + "/huge"}), HasSubstr("size exceeded"));
}

TEST_F(CurlSessionTest, ClosingTheSessionFailsWhatIsUnderWay) {
    auto doomed = std::make_unique<CurlSession>(HTTPSessionOptions{});
    Started request(queue, doomed->send({.url = server.url() + "/silent"}));
    EXPECT_FALSE(request.isDone());
    // Destroying the session ends the request, but the outcome arrives through the queue, which
    // must run before the result is read.
    doomed.reset();
    queue.runPending();
    EXPECT_THROW(request.result(), HTTPError);
}

TEST_F(CurlSessionTest, RefusesACertificateThatNobodyVouchesFor) {
    TemporaryDirectory directory;
    // The certificate names the right address, so only the lack of a trusted issuer can refuse it.
    // Port 0 lets the system pick a free port, which is read from the ACCEPT line. One connection
    // or 20 seconds end the server, so `pclose`, which waits for it, returns.
    std::string command = "cd '" + directory.path() +
                          "' && openssl req -x509 -newkey ed25519 -nodes -subj /CN=127.0.0.1 -keyout pem -out pem "
                          "-addext subjectAltName=IP:127.0.0.1 2>/dev/null && "
                          "timeout 20 openssl s_server -accept 127.0.0.1:0 -naccept 1 -cert pem -www 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> tls(::popen(command.c_str(), "r"), ::pclose);
    char address[64] = {};
    for (char line[128]; std::fgets(line, sizeof line, tls.get());) {
        if (std::sscanf(line, "ACCEPT %63s", address) == 1) break;
    }
    EXPECT_THAT(failure({.url = std::string("https://") + address}), HasSubstr("peer certificate"));
}

} // namespace
} // namespace nimbrel::test
