// The real clients over the real libcurl session.

#include <gmock/gmock.h>

#include "Sync/Server/ServerSyncFiles.h"
#include "Sync/Server/SyncHTTPTransport.h"
#include "Sync/Slots/GatewaySlotsHTTP.h"
#include "TestSite.h"
#include "Web/Curl/CurlSession.h"
#include "support/Await.h"
#include "support/Sync/MemorySync.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::Pair;
using SlotKind = GatewaySlotError::Kind;
using SyncKind = SyncServerError::Kind;

class WebServiceTest : public testing::Test {
protected:
    // Runs a call that must throw Error and gives its kind and text for comparison. Another
    // exception type passes through, and success throws too, so neither can look like the expected
    // refusal.
    template <class Error, class T>
    std::pair<typename Error::Kind, std::string> failure(Task<T> call) {
        try {
            await(queue, std::move(call));
        } catch (const Error& error) {
            return {error.kind, error.what()};
        }
        throw std::logic_error("the call succeeded");
    }

    /// Both clients fail in the same way for this device.
    void expectFailure(
        const WebServiceAccess& access, SlotKind slotKind, SyncKind syncKind, const testing::Matcher<std::string>& text,
        const std::function<void()>& prepare = [] {}) {
        // Run once per client, because an intercepted reply serves a single request.
        prepare();
        EXPECT_THAT(failure<GatewaySlotError>(GatewaySlotsHTTP(access).slots()), Pair(slotKind, text));
        prepare();
        EXPECT_THAT(failure<SyncServerError>(SyncHTTPTransport(access).fetch()), Pair(syncKind, text));
    }

    // Needs at least one earlier request, as back on an empty list is undefined.
    HTTPRequest last() const { return site.requests().back(); }

    ManualQueue queue;
    // Must stay above the two clients: members are built in order, and their initializers call
    // signIn on it.
    TestSite site;
    GatewaySlotsHTTP slots{site.signIn("a")};
    SyncHTTPTransport sync{site.signIn("s")};
};

TEST_F(WebServiceTest, OneDeviceTakesASlotOverFromAnother) {
    GatewaySlotsHTTP other(site.signIn("b"));
    EXPECT_THAT(await(queue, slots.slots()), IsEmpty());
    GatewaySlotClaim mine = await(queue, slots.claim("s1", "Ноутбук A/1", std::nullopt));
    EXPECT_TRUE(mine.state.heldByMe());
    // The writer sorts the keys and escapes the slash; the next line shows that the name comes
    // back with a plain one.
    EXPECT_EQ(last().body, R"({"name":"Ноутбук A\/1","slot":"s1"})");
    EXPECT_EQ(await(queue, other.slots()).at(0).otherHolder().value().name, "Ноутбук A/1");

    await(queue, other.claim("s1", "B", GatewayPauseChoice::manual));
    EXPECT_EQ(last().body, R"({"name":"B","pause":{"manual":true,"seconds":null},"slot":"s1"})");
    GatewaySlotClaim theirs = await(queue, other.claim("s1", "B", GatewayPauseChoice::tenMinutes));
    // The other device now holds the slot, yet the first one's token still serves to ask how
    // things stand. The pause has 600 seconds remaining, so counted from second 0 it ends at 600.
    EXPECT_EQ(await(queue, slots.hold(mine.token, GatewaySlotOp::check)).enginePause({0}),
              GatewayPause("B", Date{600}, false));

    // Holding needs no signature, as the token already stands for the device. The site takes the
    // device name from it, and a token without the known prefix is refused as unknown.
    EXPECT_FALSE(await(queue, other.hold(theirs.token, GatewaySlotOp::release)).holder);
    EXPECT_EQ(last().body, R"({"op":"release","token":"token of b"})");
    EXPECT_FALSE(last().header("X-Nimbrel-Device") || last().header("X-Nimbrel-Signature"));
    EXPECT_EQ(failure<GatewaySlotError>(slots.hold("stale", GatewaySlotOp::beat)).first, SlotKind::unknownToken);
}

TEST_F(WebServiceTest, OfTwoWritersOnOneRevisionTheSecondMustReadAgain) {
    auto keys = std::make_shared<MemorySyncKeyStore>();
    keys->key = SyncKey::generate();
    // Both share the key, but each has its own transport and remembers its own revision.
    ServerSyncFiles first(std::make_shared<SyncHTTPTransport>(site.signIn("a")), keys);
    ServerSyncFiles second(std::make_shared<SyncHTTPTransport>(site.signIn("b")), keys);
    SyncDocument document{.directList = {.domains = {"bank.example"}}};
    EXPECT_EQ(await(queue, first.read()), SyncFileState(SyncState::Missing{}));
    EXPECT_EQ(await(queue, second.read()), SyncFileState(SyncState::Missing{}));

    await(queue, first.write(document));
    // Both have read revision 0, and the first write made it 1. The second still sends "0", gets
    // 412 and may not write until it has read again.
    EXPECT_EQ(failure<SyncServerError>(second.write({})).first, SyncKind::conflict);
    EXPECT_EQ(await(queue, second.read()), SyncFileState(SyncState::Document{document}));
    await(queue, second.write({}));
    // The write and the deletion take the revision from 1 to 3; with no ciphertext there, the
    // first device reads it as erased, not as missing.
    await(queue, second.deleteServerData());
    EXPECT_EQ(await(queue, first.read()), SyncFileState(SyncState::Erased{}));
}

TEST_F(WebServiceTest, SendsAMebibyteAndNoMore) {
    Bytes largest(SyncHTTPTransport::maximumCiphertext, 0xFF);
    EXPECT_EQ(await(queue, sync.put(largest, 0)), 1);
    EXPECT_TRUE(await(queue, sync.fetch()).ciphertext == largest);
    largest.push_back(0);
    // One byte over the limit is refused before sending, so the site still counts two requests.
    EXPECT_EQ(failure<SyncServerError>(sync.put(largest, 1)).first, SyncKind::tooLarge);
    EXPECT_EQ(site.requests().size(), 2u);
}

TEST_F(WebServiceTest, RequestsCarryTimeLanguageAndAgent) {
    WebServiceAccess access = site.signIn("a");
    access.clock = &queue.clock;
    // The header carries whole seconds, cut and not rounded: 90.7 is sent as 90.
    queue.clock.setNow({90.7});
    inEnglish([&] { return await(queue, GatewaySlotsHTTP(access).slots()); });
    EXPECT_EQ(last().header("X-Nimbrel-Time"), "90");
    EXPECT_EQ(last().header("X-Nimbrel-Language"), "en");
    EXPECT_EQ(last().header("User-Agent"), "Nimbrel/test");
    EXPECT_FALSE(last().body || last().header("Content-Type"));

    await(queue, sync.put({}, 0));
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    EXPECT_EQ(last().header("X-Nimbrel-Language"), "ru");
}

TEST_F(WebServiceTest, MapsEveryRefusal) {
    // The text that stands in when a reply has no usable message.
    auto status = [](int number) { return "Сайт ответил ошибкой " + std::to_string(number); };
    std::string unparsed = "Ответ сайта не разобрался";
    // The kind depends on status and code together: unknown_device means signed out with 404 but
    // not with 403. An empty text matches anything, so the 412 and 413 rows check only the kind.
    // In the last two rows each client meets its own defect: the list lacks "you" or a slot lacks
    // "slot", while the revision is a string or the ciphertext is no Base64.
    std::tuple<HTTPResponse, SlotKind, SyncKind, std::string> cases[] = {
        {{403, R"({"error": "no_account"})"}, SlotKind::signedOut, SyncKind::signedOut, status(403)},
        {{404, R"({"error": "unknown_device", "message": "who?"})"}, SlotKind::signedOut, SyncKind::signedOut, "who?"},
        {{403, R"({"error": "unknown_device"})"}, SlotKind::rejected, SyncKind::rejected, status(403)},
        {{404}, SlotKind::rejected, SyncKind::rejected, status(404)},
        // The slot service's record has no revision, so a mistyped one spoils only the sync record.
        {{404, R"({"error": "unknown_device", "revision": "7"})"},
         SlotKind::signedOut,
         SyncKind::rejected,
         status(404)},
        {{412}, SlotKind::rejected, SyncKind::conflict, ""},
        {{413}, SlotKind::rejected, SyncKind::tooLarge, ""},
        {{429, R"({"message": "no"})"}, SlotKind::rateLimited, SyncKind::rateLimited, "Слишком много запросов"},
        {{500, R"({"message": "sorry"})"}, SlotKind::server, SyncKind::server, "sorry"},
        {{503, "<html>"}, SlotKind::server, SyncKind::server, status(503)},
        {{204}, SlotKind::server, SyncKind::server, status(204)},
        {{307, "", {{"Location", "/app/api/v1/sync"}}}, SlotKind::server, SyncKind::server, status(307)},
        {{200, "{"}, SlotKind::server, SyncKind::server, unparsed},
        {{200, R"({"slots": [], "revision": "1"})"}, SlotKind::server, SyncKind::server, unparsed},
        {{200, R"({"you": "a", "slots": [{}], "revision": 1, "ciphertext": "?"})"},
         SlotKind::server,
         SyncKind::server,
         unparsed},
    };
    WebServiceAccess access = site.signIn("a");
    for (const auto& [reply, slotKind, syncKind, text] : cases) {
        SCOPED_TRACE(std::to_string(reply.status) + reply.body);
        expectFailure(access, slotKind, syncKind, HasSubstr(text), [&] { site.interceptNext(reply); });
    }
    // Two per row, one from each client: nothing is retried, and the redirect of the 307 row is
    // not followed.
    EXPECT_EQ(site.requests().size(), 2 * std::size(cases));

    site.interceptNext({{404, R"({"error": "unknown_token", "revision": "7"})"}});
    EXPECT_EQ(failure<GatewaySlotError>(slots.slots()).first, SlotKind::unknownToken);

    // Later calls to hold the slot need the token, so an empty one makes the whole reply count as
    // unreadable.
    site.interceptNext({{200, R"({"you": "a", "slot": {"slot": "s1"}, "token": ""})"}});
    EXPECT_THAT(failure<GatewaySlotError>(slots.claim("s1", "A", {})), Pair(SlotKind::server, unparsed));
}

TEST_F(WebServiceTest, ToleratesRepliesThatSayLittle) {
    // Unknown keys and unreadable times are dropped without failing the reply. An empty pause
    // object is still a pause while null is none, and 90.5 seconds after the epoch gives
    // Date{90.5}.
    site.interceptNext({{200, R"({"you": "a", "new": 1, "slots": [
        {"slot": "s1", "holder": {"device": "b", "since": "lately"}, "pause": {}},
        {"slot": "s2", "holder": {"device": "b", "since": "1970-01-01T00:01:30.5Z", "seenAgo": 7}, "pause": null}]})"}});
    using State = GatewaySlotState;
    EXPECT_EQ(await(queue, slots.slots()), (std::vector<State>{{"s1", "a", State::Holder{"b"}, State::Pause{}},
                                                               {"s2", "a", State::Holder{"b", "", Date{90.5}, 7}}}));
    site.interceptNext({{200, R"({"revision": 3, "updatedAt": "lately", "device": "b"})"}});
    EXPECT_EQ(await(queue, sync.fetch()), (SyncServerBlob{.revision = 3, .device = "b"}));
}

TEST_F(WebServiceTest, AStallOrAForeignKeyFailsTheRequest) {
    WebServiceAccess access = site.signIn("a");
    // Replaces the registered key, so what access signs no longer fits it.
    site.signIn("a");
    expectFailure(access, SlotKind::rejected, SyncKind::rejected, "bad_signature");

    access.session = std::make_shared<CurlSession>(HTTPSessionOptions{.requestTimeout = 0.1});
    // An empty reply makes the site stall past the 0.1 second limit.
    expectFailure(access, SlotKind::network, SyncKind::network, HasSubstr("Timeout"), [&] { site.interceptNext({}); });
}

TEST_F(WebServiceTest, NothingIsSentWithoutASoundIdentity) {
    // A line break in the device name would begin a header of its own, so the request must fail
    // before it leaves.
    WebServiceAccess access = site.signIn("a\r\nX-Admin: yes");
    expectFailure(access, SlotKind::network, SyncKind::network, Not(IsEmpty()));

    struct LockedKey : DeviceKey {
        Bytes sign(ByteView) const override { throw std::domain_error("locked"); }
    };
    access.key = std::make_shared<LockedKey>();
    // The slot client turns a signing failure into a refusal of its own type; the sync client lets
    // the exception through.
    EXPECT_THAT(failure<GatewaySlotError>(GatewaySlotsHTTP(access).slots()), Pair(SlotKind::rejected, "locked"));
    EXPECT_THROW(await(queue, SyncHTTPTransport(access).fetch()), std::domain_error);

    // The key is still locked, so the signed-out result shows that the device name is asked for
    // before anything is signed.
    access.deviceID = [] { return std::nullopt; };
    expectFailure(access, SlotKind::signedOut, SyncKind::signedOut, SyncServerText::notSignedIn());
    expectFailure({}, SlotKind::signedOut, SyncKind::signedOut, SyncServerText::notSignedIn());
    EXPECT_THAT(site.requests(), IsEmpty());
}

} // namespace
} // namespace nimbrel::test
