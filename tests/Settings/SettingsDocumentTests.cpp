/*
 * Takes the settings document through its JSON form in both directions, including text written by
 * hand. The round trip compares the decoded result with a separately built document, so a value
 * that should not travel shows up as a difference. Decoding returns either a document or an error,
 * which the helper turns into text for the table of refusals. The remaining checks cover
 * normalisation, the summary and the shortening of long problem lists.
 */
#include <gmock/gmock.h>

#include "Base/JsonCoding.h"
#include "Settings/SettingsDocument.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

// Supplies a valid version 1 header, so a test varies just the body. At least one member must be
// given, because a comma precedes it.
std::string file(const std::string& members) {
    return R"({"format": "nimbrel-settings", "version": 1, )" + members + "}";
}

std::string refusal(const std::string& text) {
    auto decoded = SettingsDocument::decode(text);
    return decoded ? "accepted" : description(decoded.error());
}

TEST(SettingsDocument, CarriesConnectionsAndSecretsButNothingOfThisComputer) {
    // This is the document expected back. The copy made from it below gets extra values that must
    // not survive the round trip.
    SettingsDocument portable{sampleConfiguration(), sampleSecrets(), Date{1768478400}};
    portable.configuration.exits.push_back(sampleExit(8));
    portable.configuration.exits.back().mask = true;
    portable.secrets.exits[uuid(8)] = {sampleKey(1), sampleKey(2)};
    portable.configuration.directList = {{"93.184.216.0/24"}, {"bank.example"}};
    portable.configuration.watchdog.periodSeconds = 30;
    portable.configuration.tearDownOnQuit = true;

    SettingsDocument exported = portable;
    // The file keeps whole seconds and cuts the fraction off. Rounding 0.9 would give the next
    // second and break the comparison.
    exported.exportedAt = *portable.exportedAt + 0.9;
    exported.configuration.direct.enabledCatalogSets = {"banks"};
    exported.configuration.iCloud.enabled = true;
    // No profile has this id, so its secret must not reach the file.
    exported.secrets.internals[uuid(77)] = {"of a deleted profile"};

    std::string text = exported.encoded();
    EXPECT_EQ(SettingsDocument::decode(text), portable);
    EXPECT_THAT(text, HasSubstr("93.184.216.0/24"));
    Json root = Json::parse(text);
    // Writing uses version 2, although version 1 is still read, as the hand-written files here
    // show.
    EXPECT_EQ(*root.find("version"), toJson(2));
    EXPECT_EQ(*root.find("exportedAt"), toJson("2026-01-15T12:00:00Z"));
    EXPECT_TRUE(root.find("exits")->getIf<Json::Array>()->back().find("mask"));
}

TEST(SettingsDocument, CompletesAndNormalisesAFileWrittenByHand) {
    // A date that cannot be read is dropped and null exits count as none, so neither refuses the
    // file. Periods are brought into range, 1 becoming 5 and 120 becoming 60. An address loses its
    // "/32", a web link is reduced to its host, and an empty entry disappears.
    std::string text = file(R"("exportedAt": "yesterday", "exits": null,
        "watchdog": {"periodSeconds": 1, "pingPeriodSeconds": 120},
        "directList": {"addresses": [" 93.184.216.34/32 ", ""], "domains": ["https://Bank.example/login"]},
        "profiles": [{"name": " Office ", "host": "VPN.example.com", "username": "alice", "password": "secret",
                      "addresses": ["10.1.0.0/16"], "peerFingerprint": ")" +
                            sampleFingerprint('A') + R"("}])");
    // Must stop the test on failure, because the next line dereferences the decoded result.
    ASSERT_EQ(refusal(text), "accepted");
    SettingsDocument document = *SettingsDocument::decode(text);
    const InternalProfile& profile = document.configuration.profiles.at(0);
    EXPECT_EQ(profile.name + "@" + profile.host, "Office@vpn.example.com");
    EXPECT_THAT(profile.trustedCertificates, ElementsAre(sampleFingerprint('a')));
    // The password stands inside the profile in the file but is stored among the secrets, found by
    // the profile's id.
    EXPECT_EQ(document.secrets.ofProfile(profile.id).password, "secret");
    // The file gives no id, so each decoding makes a new one. An id from one decoded document
    // therefore finds nothing in another.
    EXPECT_NE(SettingsDocument::decode(text)->configuration.profiles.at(0).id, profile.id);
    EXPECT_EQ(document.configuration.directList, (DirectList{{"93.184.216.34"}, {"bank.example"}}));
    EXPECT_EQ(document.configuration.watchdog.periodSeconds, 5);
    EXPECT_EQ(document.configuration.watchdog.pingPeriodSeconds, 60);
    EXPECT_FALSE(document.exportedAt);

    // One address and one domain make the two direct entries. That part is left out of the summary
    // when there are none.
    EXPECT_EQ(document.summary(), "1 подключение, 0 выходов, 2 записи «Прямо в интернет»");
    EXPECT_EQ(inEnglish([] { return SettingsDocument().summary(); }), "0 connections, 0 exits");
}

TEST(SettingsDocument, SaysWhyAFileIsRefused) {
    std::string header = R"({"format": "nimbrel-settings")";
    // The format is checked before the version, and the version before the contents, so version 3
    // is reported even though its profiles are wrong too. Positions in a path count from 1: the
    // second profile is profiles[2]. The last row is well formed but lacks secrets, so it lists
    // problems by connection name.
    std::pair<std::string, std::string> cases[] = {
        {"", "Файл повреждён: это не JSON-объект."},
        {"[]", "это не JSON-объект"},
        {"{}", "Это не файл настроек Davazura: нет поля «format»: «nimbrel-settings»."},
        {R"({"format": 1, "version": 2})", "Это не файл настроек"},
        {R"({"format": "nimbrel-sync", "version": 9})", "Это файл синхронизации iCloud."},
        {header + "}", "В файле нет номера версии."},
        {header + R"(, "version": true})", "В файле нет номера версии."},
        {header + R"(, "version": "2"})", "Версия файла «2» не поддерживается. Vodevov читает версии 1–2."},
        {header + R"(, "version": 2.5})", "Версия файла 2.5 не"},
        {header + R"(, "version": 3, "profiles": 1})", "Версия файла 3 не"},
        {header + R"(, "version": 0})", "Версия файла 0 не"},
        {file(R"("profiles": {})"), "Файл повреждён: profiles: неверный тип значения."},
        {file(R"("profiles": [7])"), "profiles[1]: неверный тип значения"},
        {file(R"("profiles": [{"port": "443"}])"), "profiles[1].port: неверный тип значения"},
        {file(R"("profiles": [{}, {"password": 5}])"), "profiles[2].password: неверный тип значения"},
        {file(R"("exits": [{"dnsServers": ["1.1.1.1", 8]}])"), "exits[1].dnsServers[2]: неверный тип значения"},
        {file(R"("exits": [{"id": "x"}])"), "exits[1].id: "},
        {SettingsDocument{sampleConfiguration()}.encoded(),
         "В файле ошибки, настройки не заменены:\n• Подключение «Office 1»: Укажите пароль\n"
         "• Выход «Exit 9»: Сгенерируйте или вставьте приватный ключ"},
    };
    // Matching part of the message lets a row quote just the piece that sets it apart.
    for (const auto& [text, reason] : cases) EXPECT_THAT(refusal(text), HasSubstr(reason)) << text;
}

TEST(SettingsDocument, ShowsEightProblemsAndCountsTheRest) {
    auto text = [](std::size_t count) {
        return description(SettingsError::Invalid{std::vector<std::string>(count, "x")});
    };
    EXPECT_THAT(text(8), EndsWith("\n• x"));
    // Twenty problems print the first eight and then count the other 12. Exactly eight get no
    // closing line.
    EXPECT_EQ(text(20), text(8) + "\n…и ещё 12");
}

} // namespace
} // namespace nimbrel::test
