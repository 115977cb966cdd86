/*
 * Follows pasted text from parsing to an exit draft, in two accepted forms: a JSON code and a
 * WireGuard configuration. One helper builds a JSON code that parses and lets a test append
 * members to it, the other turns the outcome of parsing into a string that tables can compare.
 * Accepted records go on into makeDraft(), which takes an optional name and a key generator.
 * Expected messages are Russian except where the call runs inside inEnglish().
 */
#include <gmock/gmock.h>

#include "Presentation/ExitImport.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// The extra members land just before the closing brace, so they must begin with a comma. The
// leading space makes every code built here also check that whitespace before the brace is
// tolerated.
std::string code(const std::string& more = "") {
    return R"( {"t":"nimbrel-wg","host":"203.0.113.7","port":51820,"serverKey":")" + sampleKey(1) + '"' + more + "}";
}

// Other exception types are not caught here, so they fail the test instead of passing for a
// refusal.
std::string refusal(std::string_view text) {
    try {
        ExitImport::parse(text);
    } catch (const ExitImport::ParseError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(ExitImport, AShortCodeTakesDefaultsAndANewKey) {
    ExitImport record = ExitImport::parse(code(R"(,"clientKey":"","dns":null,"name":"Дом")"));
    // The draft's private key must come from this generator, since sampleKey(2) appears nowhere in
    // the code. The tunnel address, DNS server and MTU 1360 are not in the code either and show
    // the defaults.
    ExitDraft draft = record.makeDraft(std::nullopt, [] { return sampleKey(2); });
    EXPECT_EQ(
        draft.assembledProfile(),
        (ExitProfile{
            draft.profile.id, "Дом", "", "203.0.113.7", 51820, sampleKey(1), "10.66.66.2/32", {"1.1.1.1"}, 1360}));
    EXPECT_EQ(draft.privateKey, sampleKey(2));
    EXPECT_THAT(draft.validate({}), testing::IsEmpty());
}

TEST(ExitImport, ReadsTheIPv4HalfOfAWGQuickFile) {
    ExitImport record = ExitImport::parse(
        "Address = 9.9.9.9\r\n[INTERFACE] # mine\r\nprivatekey=" + sampleKey(2) +
        "\nAddress = fd00::2/64, 10.8.0.2/24\nADDRESS = 10.9.0.2\nDNS = fd00::1,1.1.1.1 corp.example\nMTU = 1400\n"
        "[Peer]\nPublicKey = " +
        sampleKey(1) +
        "\nEndpoint = 203.0.113.7:51820\n"
        "[Peer]\nEndpoint = 203.0.113.8:1\nPresharedKey = " +
        sampleKey(3));
    EXPECT_EQ(
        record,
        (ExitImport{
            "203.0.113.7", 51820, sampleKey(1), sampleKey(2), sampleKey(3), "10.8.0.2", {"1.1.1.1"}, 1400, false}));

    // No generator is needed because the record brings its own private key.
    ExitDraft draft = record.makeDraft("Renamed", nullptr);
    EXPECT_EQ(draft.assembledSecrets(), (ExitSecrets{sampleKey(2), sampleKey(3)}));
    EXPECT_EQ(draft.profile.name, "Renamed");
    EXPECT_FALSE(draft.profile.mask);
}

TEST(ExitImport, SaysWhatIsWrong) {
    std::string unrecognized = "Это не настройки Davazura и не конфигурация WireGuard";
    std::string peer = "\n[Peer]\nPublicKey=" + sampleKey(1) + "\nEndpoint=";
    const std::pair<std::string, std::string> cases[] = {
        {" \n", "Пусто: в коде нет текста"},
        {"hello", unrecognized},
        {"{\xff", unrecognized},
        {R"({"t":"other","v":2})", unrecognized},
        {R"({"t":"nimbrel-wg","port":"1"})", unrecognized},
        {"[Interface]" + peer, unrecognized},
        {code(R"(,"v":2)"), "Версия формата 2 не поддерживается этим приложением"},
        {R"({"t":"nimbrel-wg"})",
         "Адрес VPS должен быть IPv4, например 203.0.113.7\nПорт VPS: от 1 до 65535\n"
         "Открытый ключ сервера не разбирается (44 символа base64)"},
        {code(R"(,"address":"10.0.0.2/32","dns":["x"],"mtu":1279,"excluded":["10.0.0.1/8"])"),
         "Адрес клиента в туннеле должен быть IPv4\nDNS «x» не IPv4\nMTU: от 1280 до 1500\nМаршрут «10.0.0.1/8» не "
         "CIDR IPv4"},
        {"[Interface]\nAddress=10.0.0.2" + peer + "203.0.113.7: 1", "Порт VPS: от 1 до 65535"},
        {"[Interface]\nAddress=10.0.0.2\nPrivateKey=" + peer + "203.0.113.7:1",
         "Закрытый ключ клиента не разбирается (44 символа base64)"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text;
}

TEST(ExitImport, DescribesARefusalInTheLanguageOfTheMoment) {
    // The copy outlives the catch block, so its description can be requested later, under another
    // language.
    std::optional<ExitImport::ParseError> kept;
    try {
        ExitImport::parse(code(R"(,"v":3)"));
    } catch (const ExitImport::ParseError& error) {
        kept = error;
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(inEnglish([&] { return kept->description(); }), "Format version 3 is not supported by this application");
    EXPECT_EQ(kept->description(), kept->what());
}

TEST(ExitImport, NoMessageQuotesAKey) {
    for (const std::string& text :
         {code(R"(,"clientKey":"SECRET","psk":"SECRET")"), code(R"(,"clientKey":"SECRET)"),
          std::string("[Interface]\nPrivateKey=SECRET\n[Peer]\nPublicKey=SECRET\nPresharedKey=SECRET")}) {
        // Excluding "accepted" matters: a text that parsed would contain no key either and would
        // pass unnoticed.
        EXPECT_THAT(refusal(text), testing::AllOf(Not(HasSubstr("SECRET")), Not("accepted")));
    }
}

} // namespace
} // namespace nimbrel::test
