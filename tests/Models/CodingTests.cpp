/*
 * Pins down the JSON form of the configuration types: what is written, what is accepted and how a
 * refusal is worded. Most tests pass text through read, which decodes it, and then either compare
 * the value or turn it back into text with written. The two helpers swap "$1" and the quoted id in
 * opposite directions, so literals stay short. refusal runs the same decoding but returns the
 * error's description.
 */
#include <gmock/gmock.h>

#include "Base/JsonCoding.h"
#include "Models/DecodingErrorText.h"
#include "Models/GatewayPause.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// "$1" in the text stands for uuid(1), quoted.
template <class T = NimbrelConfiguration>
T read(std::string_view text) {
    return decodeJson<T>(Text::replacing(text, "$1", '"' + uuid(1).description() + '"'), JsonStyle::helper);
}

template <class T>
std::string written(const T& value) {
    // This works only while the encoder writes an id exactly as description() does; otherwise "$1"
    // would not reappear and the comparisons would fail.
    return Text::replacing(encodeJson(value, JsonStyle::helper), '"' + uuid(1).description() + '"', "$1");
}

template <class T = NimbrelConfiguration>
std::string refusal(std::string_view text) {
    // Only DecodingError becomes text; another exception type fails the test by escaping. Input
    // that decodes yields "accepted", which matches none of the expected messages.
    try {
        read<T>(text);
    } catch (const DecodingError& error) {
        return describe(error);
    }
    return "accepted";
}

// The configuration digest hashes these bytes, so application and helper of different versions must agree on them.
TEST(ConfigurationCoding, WritesExactlyTheAgreedKeysForDefaults) {
    // Keys come out in alphabetical order without spaces, and defaults are spelled out. Some
    // members are left out while unset: "direct", for one, is read elsewhere in these tests but
    // does not appear here.
    EXPECT_EQ(written(read("{}")),
              R"({"directList":{"addresses":[],"domains":[]},"exits":[],)"
              R"("iCloud":{"conflicts":{},"enabled":false,"exits":[],"profiles":[],"stamps":{},"started":false},)"
              R"("profiles":[],"tearDownOnQuit":false,"watchdog":{"checks":{"authFailure":true,"blackhole":true,)"
              R"("directRoutes":true,"dnsRefresh":true,"exitDNS":true,"process":true,"profileRoutes":true,)"
              R"("resolverFiles":true,"serverRoute":true,"session":true,"tcpProbe":false,"tunnelInterface":true,)"
              R"("tunnelTraffic":true},"periodSeconds":15,"pingPeriodSeconds":5,"recoveryAction":"soft",)"
              R"("showPing":true}})");
    // A null port falls back to 443 just as an absent one does, and the unknown key "later" is
    // dropped instead of refused.
    EXPECT_EQ(written(read<InternalProfile>(R"({"id":$1,"port":null,"later":1})")),
              R"({"addresses":[],"checkOverrides":{},"dnsServer":"","domains":[],"host":"","id":$1,"name":"",)"
              R"("port":443,"realm":"","tcpProbeAddress":"","tcpProbePort":3389,"trustedCertificates":[],)"
              R"("username":""})");
    EXPECT_EQ(written(read<ExitProfile>(R"({"id":$1})")),
              R"({"checkOverrides":{},"countryCode":"","dnsServers":[],"endpointHost":"","endpointPort":51820,)"
              R"("id":$1,"mtu":1420,"name":"","persistentKeepalive":25,"serverPublicKey":"","tunnelAddress":""})");
    EXPECT_EQ(written(read<SecretsBundle>("{}")), R"({"exits":{},"internals":{}})");
    EXPECT_EQ(written(read<DirectEntry>(R"({"value":"a"})")), R"({"comment":"","value":"a"})");
    EXPECT_EQ(written(read<GatewayPause>(R"({"manual":true})")), R"({"manual":true})");
}

TEST(ConfigurationCoding, KeepsEveryFieldInEveryStyle) {
    // Fields get values that differ from the defaults, because a field lost in coding would come
    // back as its default and go unnoticed if it had held that value. A new field needs such a
    // value here too.
    NimbrelConfiguration all = sampleConfiguration();
    all.profiles[0].viaExit = all.profiles[0].singleDevice = true;
    all.profiles[0].checkOverrides.set(CheckKind::tcpProbe, CheckOverride::on);
    all.directList = {{"8.8.8.8"}, {"a.example"}};
    all.direct = {
        {{"8.8.8.8", "DNS"}},
        {{uuid(3), "Мои", false, {{"b.example", "c"}}}},
        {"banks"},
        CachedCatalog{"RU", "tag", {1.7e9}, {{"banks", 4, {1.6e9}, "Банки", "Banks", "d", "e", {{"x", ""}}}}}};
    // 0 and 61 must return as they are: coding does not clamp the periods.
    all.watchdog = {0, 61, RecoveryAction::hard, {{{CheckKind::process, false}}}, false};
    all.tearDownOnQuit = true;
    SyncStamp stamp{7, {1.5e9}, "Mac", "abc"};
    all.iCloud = {true,        true,
                  Date{1.4e9}, {uuid(1)},
                  {uuid(9)},   {{uuid(1), stamp}},
                  stamp,       {{uuid(9), "clash"}},
                  "list",      SyncTransportKind::server,
                  true};

    for (JsonStyle style : {JsonStyle::helper, JsonStyle::profilesFile, JsonStyle::document}) {
        EXPECT_EQ(decodeJson<NimbrelConfiguration>(encodeJson(all, style), style), all);
    }
}

TEST(ConfigurationCoding, ReadsWhatOlderVersionsWrote) {
    // An older key that held fingerprints as one text. The escaped quote at the end closes the
    // JSON string, so the constant is a complete member to be put inside an object.
    std::string legacy = R"("peerFingerprint":")" + sampleFingerprint('A') + ", word\"";
    // With an empty list the old text is split at the comma and the fingerprint is lowered to its
    // canonical form, while "word" is kept as it stands.
    auto profile = read<InternalProfile>(R"({"id":$1,"trustedCertificates":[],)" + legacy + "}");
    EXPECT_THAT(profile.trustedCertificates, ElementsAre(sampleFingerprint('a'), "word"));
    // A list that has entries wins, and the old text is not merged into it.
    EXPECT_THAT(read<InternalProfile>(R"({"id":$1,"trustedCertificates":["x"],)" + legacy + "}").trustedCertificates,
                ElementsAre("x"));

    // "openVPN" is the earlier name of "internals". The key "no id" is not an id, so its entry is
    // skipped without failing the whole bundle.
    EXPECT_EQ(written(read<SecretsBundle>(R"({"openVPN":{$1:{"password":"p"},"no id":{}}})")),
              R"({"exits":{},"internals":{$1:{"password":"p"}}})");
    EXPECT_EQ(read<SecretsBundle>(R"({"internals":{},"openVPN":{$1:{}}})"), SecretsBundle{});

    // "management" is read as the session check, and an unknown check with a proper boolean is
    // ignored.
    EXPECT_FALSE(read<CheckToggles>(R"({"management":false,"unheardOf":true})")[CheckKind::session]);
    // "inherit" is the same as having no override, so it is not written back. The unknown word
    // "maybe" and the unknown check "x" vanish likewise; only "management" survives, under its
    // present name.
    EXPECT_EQ(written(read<CheckOverrides>(R"({"management":"off","process":"inherit","exitDNS":"maybe","x":"on"})")),
              R"({"session":"off"})");
}

TEST(ConfigurationCoding, SyncBookToleratesAnUnknownTransportAndStrayKeys) {
    // An unknown name, a wrong type and null all leave the transport at its default, so one
    // strange value does not cost the user the whole book.
    for (std::string transport : {R"("ftp")", "3", "null"}) {
        EXPECT_EQ(read<ICloudSyncBook>(R"({"conflicts":{"no id":"x"},"transport":)" + transport + "}"),
                  ICloudSyncBook{});
    }
}

TEST(ConfigurationCoding, RefusalsNameTheFaultyValue) {
    // Positions in messages count from 1, so the second profile is profiles[2]. Several rows also
    // fix the order of checks: a wrong trustedCertificates or peerFingerprint is reported before a
    // missing or bad id. With a filled trustedCertificates the old peerFingerprint is not looked
    // at, so its 5 passes and the missing id is named. Values under unknown names or keys are
    // still type-checked, as with "unheardOf":1.
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "корень файла: неверный тип значения"},
        {R"({"profiles":[{"id":$1},{}]})", "profiles[2]: нет поля «id»"},
        {R"({"exits":[{"name":"x"}]})", "exits[1]: нет поля «id»"},
        {R"({"exits":[{"id":null}]})", "exits[1].id: неверный тип значения"},
        {R"({"exits":[{"id":$1,"dnsServers":["a",1]}]})", "exits[1].dnsServers[2]: неверный тип значения"},
        {R"({"profiles":[{"id":$1,"port":"443"}]})", "profiles[1].port: неверный тип значения"},
        {R"({"profiles":[{"id":"x"}]})", "profiles[1].id: "},
        {R"({"profiles":[{"trustedCertificates":5}]})", "profiles[1].trustedCertificates: неверный тип значения"},
        {R"({"profiles":[{"peerFingerprint":5,"id":"x"}]})", "profiles[1].peerFingerprint: неверный тип значения"},
        {R"({"profiles":[{"trustedCertificates":["a"],"peerFingerprint":5}]})", "profiles[1]: нет поля «id»"},
        {R"({"watchdog":{"recoveryAction":"gentle"}})", "watchdog.recoveryAction: "},
        {R"({"watchdog":{"checks":{"unheardOf":1}}})", "watchdog.checks.unheardOf: неверный тип значения"},
        {R"({"direct":{"ownSets":[{"id":$1,"name":"","entries":[]}]}})", "direct.ownSets[1]: нет поля «enabled»"},
        {R"({"iCloud":{"stamps":{"x":{"revision":1,"modifiedAt":0,"computer":""}}}})", "нет поля «fingerprint»"},
    };
    for (auto [text, expected] : cases) EXPECT_THAT(refusal(text), HasSubstr(expected)) << text;

    // Entries of an object are named by key, not by position, and the value is checked even though
    // "x" is no id.
    EXPECT_EQ(refusal<SecretsBundle>(R"({"exits":{"x":{"privateKey":""}}})"), "exits.x: нет поля «presharedKey»");
    // At the root there is no path to print, so the message starts with the fault itself.
    EXPECT_EQ(inEnglish([] { return refusal<GatewayPause>("{}"); }), "no field “manual”");
}

} // namespace
} // namespace nimbrel::test
