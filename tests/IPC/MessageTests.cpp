/*
 * Pins the JSON exchanged with the helper, byte for byte, and the rules for what may be decoded
 * from it. The coding tests pass pairs of a message and its text to one checker, which encodes,
 * decodes and compares; the texts use short placeholders that are expanded first. Further tests
 * feed the decoder texts that it must accept or refuse. The rest cover values built on these
 * messages: finding sessions in a snapshot, showing ping times, the configuration digest, and the
 * checks made before the helper replaces itself.
 */
#include <gmock/gmock.h>

#include "DirectSets/DirectListComposer.h"
#include "IPC/HelperCoding.h"
#include "IPC/HelperRequest.h"
#include "IPC/HelperResponse.h"
#include "IPC/HelperSelfUpdate.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using HelperCoding::decode;
using HelperCoding::encode;
using HelperCoding::tryDecode;

/// In these texts, U stands for an id and C for the empty configuration.
std::string expanded(std::string_view json) {
    // The colon limits the replacement to values, so a key that starts with U or C is left alone.
    // U is replaced before C, so the inserted configuration is not itself searched for :U.
    std::string text = Text::replacing(json, ":U", R"(:"00000000-0000-0000-0000-0000000000AB")");
    return Text::replacing(text, ":C", ":" + encode(NimbrelConfiguration{}));
}

// Has to stay equal to the id written out in expanded(), or the texts with U no longer match their
// messages.
constexpr UUID id = uuid(0xab);

template <class Message>
void expectCoding(const std::vector<std::pair<Message, std::string_view>>& cases) {
    // Both directions are checked, since a key misspelt alike in encoder and decoder would survive
    // a mere round trip. A failed decoding yields an empty optional, which equals no message, so
    // it is reported with its text instead of throwing.
    for (const auto& [message, json] : cases) {
        EXPECT_EQ(encode(message), expanded(json));
        EXPECT_TRUE(tryDecode<Message>(expanded(json)) == message) << json;
    }
}

TEST(HelperRequest, IsCodedByteForByte) {
    // The slash in the password is there to show that it is written as \/ in the JSON, while
    // Cyrillic letters are written as they are.
    SecretsBundle secrets{.internals = {{id, {"a/b"}}}};
    std::vector<SecretsChange> changes{SecretsChanges::Internal{id, {"пароль"}}, SecretsChanges::Exit{id, {"K", "S"}},
                                       SecretsChanges::Remove{id}};
    // Keys come out in alphabetical order, as with presharedKey before privateKey, whatever the
    // order of the fields. Optional values that are not set are left out rather than written as
    // null: compare the two forms of Hello, Pause and ClearLogs.
    expectCoding<HelperRequest>({
        {Request::Hello{"1.0", "en"}, R"({"hello":{"clientVersion":"1.0","language":"en"}})"},
        {Request::Hello{"1.0"}, R"({"hello":{"clientVersion":"1.0"}})"},
        {Request::Snapshot{}, R"({"snapshot":{}})"},
        {Request::ApplyConfiguration{}, R"({"applyConfiguration":{"_0":C}})"},
        {Request::StageRemote{}, R"({"stageRemote":{"_0":C,"_1":{"exits":{},"internals":{}}}})"},
        {Request::UpdateSecrets{changes},
         R"({"updateSecrets":{"_0":[{"internal":{"_0":U,"_1":{"password":"пароль"}}},)"
         R"({"exit":{"_0":U,"_1":{"presharedKey":"S","privateKey":"K"}}},{"remove":{"_0":U}}]}})"},
        {Request::ReplaceAll{{}, secrets},
         R"({"replaceAll":{"_0":C,"_1":{"exits":{},)"
         R"("internals":{"00000000-0000-0000-0000-0000000000AB":{"password":"a\/b"}}}}})"},
        {Request::SetEnabled{id, true}, R"({"setEnabled":{"_0":U,"_1":true}})"},
        {Request::Pause{id, GatewayPause({}, Date{1.5}, false)},
         R"({"pause":{"_0":U,"_1":{"manual":false,"until":1.5}}})"},
        {Request::Pause{id}, R"({"pause":{"_0":U}})"},
        {Request::DisableAll{}, R"({"disableAll":{}})"},
        {Request::Probe{id}, R"({"probe":{"_0":U}})"},
        {Request::ClearLogs{id}, R"({"clearLogs":{"_0":U}})"},
        {Request::ClearLogs{}, R"({"clearLogs":{}})"},
        {Request::PrepareUninstall{}, R"({"prepareUninstall":{}})"},
    });
}

TEST(HelperRequest, IgnoresUnknownKeysAndRefusesDoubt) {
    // Unknown keys are passed over beside the request, inside its payload and inside a nested
    // change. A null language reads as an absent one, and an internal secret may lack its
    // password.
    for (auto json : {R"({"snapshot":{"x":1},"later":1})", R"({"hello":{"clientVersion":"","language":null}})",
                      R"({"updateSecrets":{"_0":[{"internal":{"_0":U,"_1":{}}},{"remove":{"_0":U,"_1":1}}]}})"}) {
        EXPECT_TRUE(tryDecode<HelperRequest>(expanded(json))) << json;
    }
    // A request needs exactly one known case, spelt in the right letter case and with an object as
    // payload. Two known cases are refused, although an unknown key beside a known one is not.
    // Values are not converted: 1 is no boolean and "AB" is no id. An exit secret without its
    // presharedKey is refused too.
    for (auto json : {"{}", R"({"later":{}})", R"({"Snapshot":{}})", R"({"snapshot":null})", R"({"hello":{}})",
                      R"({"snapshot":{},"disableAll":{}})", R"({"setEnabled":{"_0":U,"_1":1}})",
                      R"({"probe":{"_0":"AB"}})", R"({"updateSecrets":{"_0":[{"internal":{"_0":U}}]}})",
                      R"({"updateSecrets":{"_0":[{"exit":{"_0":U,"_1":{"privateKey":"K"}}}]}})"}) {
        EXPECT_FALSE(tryDecode<HelperRequest>(expanded(json))) << json;
    }
}

TEST(HelperResponse, IsCodedByteForByte) {
    using Verdict = RouteProbeReport::Verdict;
    // The first line sets just a label and a note, so its JSON shows the default verdict "skipped"
    // and no address, interface or gateway. The second sets every field that the JSON can show.
    RouteProbeReport report{
        id,
        {{.label = "a", .note = "b"}, {"c", ip("1.1.1.1"), "eth0", "10.0.0.1", "wg0", Verdict::problem, "d"}},
        std::nullopt,
        {"0/1"},
        "e"};
    // Fields that are not optional are written even when empty: a default snapshot still has its
    // empty lists, empty strings and a generatedAt of 0.
    expectCoding<HelperResponse>({
        {Response::Ok{}, R"({"ok":{}})"},
        {Response::Failure{"x"}, R"({"failure":{"_0":"x"}})"},
        {Response::Hello{{"2.0", 3, "d"}},
         R"({"hello":{"_0":{"configurationDigest":"d","protocolVersion":3,"version":"2.0"}}})"},
        {Response::Snapshot{},
         R"({"snapshot":{"_0":{"configurationDigest":"","directDomains":[],"foreignFullTunnel":[],"generatedAt":0,)"
         R"("helperVersion":"","missingSecrets":[],"sessions":[],"staleProfiles":[]}}})"},
        {Response::Probe{report},
         R"({"probe":{"_0":{"foreignFullTunnel":["0\/1"],"lines":[{"label":"a","note":"b","verdict":"skipped"},)"
         R"({"address":"1.1.1.1","expected":"wg0","gateway":"10.0.0.1","interface":"eth0","label":"c","note":"d",)"
         R"("verdict":"problem"}],"profileID":U,"summary":"e"}}})"},
    });
    EXPECT_EQ(report.lines[1].id(), "c1.1.1.1");
    // An empty snapshot object is refused because those fields are required in decoding as well,
    // and the protocol version "3" is not read as the number 3.
    for (auto json : {R"({"failure":{}})", R"({"ok":{},"failure":{"_0":"x"}})", R"({"snapshot":{"_0":{}}})",
                      R"({"hello":{"_0":{"configurationDigest":"d","protocolVersion":"3","version":"2.0"}}})"}) {
        EXPECT_FALSE(tryDecode<HelperResponse>(json)) << json;
    }
}

TEST(SessionSnapshot, IsCodedWithAndWithoutItsOptionalFields) {
    SessionSnapshot full{id,
                         ProfileKind::internal,
                         true,
                         ConnectionStatus::connected,
                         Date{1},
                         Ping::Reply{12.5},
                         2,
                         Date{3},
                         "ppp0",
                         ip("10.0.0.4"),
                         ip("10.0.0.5"),
                         ip("10.0.0.6"),
                         ip("10.0.0.7"),
                         "8",
                         {"9"},
                         {{"a.example", {ip("10.0.0.10")}, "p"}},
                         "11",
                         "12",
                         "13",
                         ip("10.0.0.14"),
                         Date{15},
                         ExitDNSMode::relay,
                         "16",
                         GatewayPause({}, {}, true),
                         Date{17},
                         true};
    // The first session gives just an id and a kind, and so shows which fields are written with
    // their defaults and which vanish.
    expectCoding<SessionSnapshot>({
        {{id, ProfileKind::exit},
         R"({"attempts":0,"domains":[],"enabled":false,"id":U,"kind":"exit","ping":{"hidden":{}},)"
         R"("status":"disconnected","warnings":[]})"},
        {full, R"({"attempts":2,"awaitingTraffic":true,"certificateIssuer":"13","certificateSHA256":"11",)"
               R"("certificateSubject":"12","connectedSince":1,"detail":"8","dnsServer":"10.0.0.7",)"
               R"("domains":[{"addresses":["10.0.0.10"],"name":"a.example","problem":"p"}],"enabled":true,)"
               R"("exitDNS":"relay","externalIPv4":"10.0.0.14","gateway":"10.0.0.5","id":U,"interface":"ppp0",)"
               R"("kickedAt":17,"kind":"internal","lastHandshake":15,"nextAttempt":3,"pause":{"manual":true},)"
               R"("ping":{"reply":{"_0":12.5}},"serverAddress":"10.0.0.6","silenceNote":"16","status":"connected",)"
               R"("tunnelAddress":"10.0.0.4","warnings":["9"]})"},
    });
}

TEST(EngineSnapshot, FindsAndCountsSessions) {
    EngineSnapshot snapshot{.sessions = {{.id = uuid(1), .status = ConnectionStatus::reconnecting},
                                         {.id = uuid(2), .status = ConnectionStatus::connected}}};
    // The result points into the snapshot's own list, so it is valid only as long as that list is
    // unchanged. An unknown id gives null, and a reconnecting session does not count as connected.
    EXPECT_EQ(snapshot.session(uuid(2)), &snapshot.sessions[1]);
    EXPECT_EQ(snapshot.session(uuid(3)), nullptr);
    EXPECT_EQ(snapshot.connectedCount(), 1);
}

TEST(PingState, ShowsTenthsOnlyBelowTenMilliseconds) {
    // The unrounded value chooses the format: 9.96 is below ten, so it keeps its decimal and shows
    // as 10.0, while 10 shows as 10. Halves go up, so 10.5 gives 11. Naming std::pair once fixes
    // the type of the list, which turns the integer 10 into a double.
    for (auto [milliseconds, shown] : {std::pair{0.0, "0.0 мс"},
                                       {3.14, "3.1 мс"},
                                       {9.96, "10.0 мс"},
                                       {10, "10 мс"},
                                       {10.49, "10 мс"},
                                       {10.5, "11 мс"}}) {
        EXPECT_EQ(text(Ping::Reply{milliseconds}), shown);
    }
    inEnglish([] {
        EXPECT_EQ(text(Ping::Reply{3.14}), "3.1 ms");
        EXPECT_EQ(text(Ping::NoReply{}), "no reply");
        EXPECT_EQ(text(Ping::Waiting{}), "…");
        EXPECT_EQ(text(Ping::Hidden{}), std::nullopt);
    });
}

TEST(ConfigurationDigest, FollowsWhatTheEngineSees) {
    // A fixed text, so that any change to the digest of an empty configuration is noticed.
    EXPECT_EQ(HelperCoding::digest({}), "89f1554d5859c1f4-533");

    auto configuration = decode<NimbrelConfiguration>(R"({"directList":{"addresses":["45.1.0.0/16"],"domains":[]}})")
                             .foldingLegacyDirectList()
                             .value();
    std::string digest = HelperCoding::digest(configuration);
    // Without a real difference between the two, the equality below would prove nothing.
    ASSERT_NE(engineView(configuration), configuration);
    EXPECT_EQ(HelperCoding::digest(engineView(configuration)), digest);
    // The iCloud switch is invisible to the engine and leaves the digest alone; tearDownOnQuit is
    // visible and changes it.
    configuration.iCloud.enabled = true;
    EXPECT_EQ(HelperCoding::digest(configuration), digest);
    configuration.tearDownOnQuit = true;
    EXPECT_NE(HelperCoding::digest(configuration), digest);
}

TEST(HelperSelfUpdate, TakesOnlyAPlainAbsoluteBundlePath) {
    // An empty result means accepted. "..c" is an ordinary name, as only a component of exactly
    // ".." is refused, and one trailing slash is allowed.
    for (auto path : {"/Applications/Nimbrel.app", "/a b/..c/N.app/"}) EXPECT_FALSE(HelperSelfUpdate::refusal(path));
    using namespace std::literals;
    // The s suffix keeps the whole of "/etc\0.app"; as a plain C string it would end at the zero
    // byte. The extension must be in small letters and must end the path, so "/N.app/x" fails.
    for (auto path :
         {""s, "/"s, "N.app"s, "/N.APP"s, "/N"s, "/N.app/x"s, "/a/../N.app"s, "/a\n/N.app"s, "/etc\0.app"s}) {
        EXPECT_EQ(HelperSelfUpdate::refusal(path), "Неверный путь к приложению: " + path);
    }
}

TEST(HelperSelfUpdate, RefusesAnOlderOrUnnumberedBuild) {
    using namespace HelperSelfUpdate;
    // The first number is the offered build, the second the helper's. An equal build passes, and
    // when the helper's number is unknown any numbered build does, even 1.
    EXPECT_FALSE(refusal(43, 43) || refusal(44, 43) || refusal(1, std::nullopt));
    EXPECT_THAT(refusal(42, 43).value(), testing::HasSubstr("(42), чем у помощника (43)"));
    EXPECT_THAT(refusal(std::nullopt, 43).value(), testing::HasSubstr("нет номера сборки"));
    // Surrounding white space and a plus sign are accepted, but the whole text must be a number.
    // The last value below is one more than a signed 64-bit integer holds, and gives no number
    // instead of wrapping round.
    EXPECT_EQ(build(" +43\n"), 43);
    for (auto number : {"", "4.3", "4 3", "9223372036854775808"}) EXPECT_FALSE(build(number)) << number;
}

} // namespace
} // namespace nimbrel::test
