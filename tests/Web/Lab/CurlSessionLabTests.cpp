// What needs a machine of its own: the system's trusted certificates and its resolver.

#include <gmock/gmock.h>

#include "Base/Text.h"
#include "Web/Curl/CurlSession.h"
#include "support/Await.h"
#include "support/Lab/Lab.h"
#include "support/Web/LoopbackServer.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;

/// The status and the body of the reply, or why there was none.
std::string outcome(HTTPRequest request, HTTPSessionOptions options = {}) {
    ManualQueue queue;
    CurlSession session(std::move(options));
    try {
        HTTPResponse reply = await(queue, session.send(std::move(request)));
        return std::to_string(reply.status) + " " + reply.body;
    } catch (const HTTPError& error) {
        return error.what();
    }
}

// The servers are started in the background, so the shell returns before they have bound their
// port; a connection made at once could be refused. The filter looks at TCP and UDP sockets alike.
bool startsListening(const std::string& port) {
    return eventually([&] { return !shell("ss -Hlntu sport = :" + port).empty(); });
}

TEST(CurlSessionInLab, TalksOnlyToAServerThatTheSystemTrustsUnderThatName) {
    LoopbackServer site([](const HTTPRequest& request) { return HTTPResponse{201, request.body.value_or("")}; });
    // Both names lead to the same server, but its certificate names site.test alone. socat ends
    // the TLS on port 443 and passes the plain bytes on to the loopback server.
    shell("site=" + Text::replacing(site.url(), "http://", "TCP:") + R"(
        cd /run/lab
        certify() { openssl req -x509 -newkey ed25519 -nodes "$@" 2>/dev/null; }
        certify -subj /CN=Authority -keyout authority.key -out authority.crt
        certify -subj /CN=site.test -addext subjectAltName=DNS:site.test -CA authority.crt -CAkey authority.key \
            -keyout site.key -out site.crt
        echo '192.168.77.2 site.test other.test' >>/etc/hosts
        socat OPENSSL-LISTEN:443,fork,cert=site.crt,key=site.key,verify=0 $site >/dev/null 2>&1 &)");
    ASSERT_TRUE(startsListening("443"));
    auto post = [](const std::string& host) { return outcome({"POST", "https://" + host + "/", {}, "token"}); };

    // The order matters: first the name is right but the authority unknown, then the authority is
    // trusted but the name wrong, and only the last post has both right.
    EXPECT_THAT(post("site.test"), HasSubstr("peer certificate"));
    shell("cat /run/lab/authority.crt >>/etc/ssl/certs/ca-certificates.crt");
    EXPECT_THAT(post("other.test"), HasSubstr("peer certificate"));
    // Both refusals came before the token was sent, so the site has seen no request.
    EXPECT_TRUE(site.requests().empty());

    EXPECT_EQ(post("site.test"), "201 token");
}

TEST(CurlSessionInLab, DoesNotWaitForASilentResolver) {
    // The socket on port 53 takes the queries and drops them, so a lookup gets neither an answer
    // nor a refusal and would wait out its 30 seconds.
    shell(R"(printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:2\n' >/etc/resolv.conf
             socat -u UDP-RECV:53,bind=127.0.0.1 /dev/null >/dev/null 2>&1 &)");
    ASSERT_TRUE(startsListening("53"));

    // The resolver would go on for longer than `await` does.
    EXPECT_THAT(outcome({.url = "https://site.test/"}, {.requestTimeout = 0.1}), HasSubstr("Timeout"));
}

} // namespace
} // namespace nimbrel::test
