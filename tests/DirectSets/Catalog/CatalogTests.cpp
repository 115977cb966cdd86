/*
 * Follows a signed catalog from its encoding to the stored settings. Publisher signs JSON with a
 * fresh key pair and hands out the matching keyring, so the parser tests can damage one property
 * of a token at a time. The CatalogSync fixture puts such tokens into scripted HTTP replies and
 * lets a manual queue supply the time. Its tests then compare three things: the requests sent, the
 * number of writes to the store and the status reported.
 */
#include <gmock/gmock.h>
#include <sodium.h>

#include "DirectSets/Catalog/Base64URL.h"
#include "DirectSets/Catalog/DirectSetCatalogHTTP.h"
#include "DirectSets/Catalog/DirectSetCatalogParser.h"
#include "DirectSets/Catalog/DirectSetCatalogSync.h"
#include "DirectSets/Catalog/DirectSetRegion.h"
#include "support/Await.h"
#include "support/Values.h"
#include "support/Web/ScriptedHTTPSession.h"

namespace nimbrel::test {
namespace {

using enum DirectSetCatalogError::Kind;

class Publisher {
public:
    // The arrays are zeroed by their initializers before this body runs, so the keys written here
    // stay.
    Publisher() { crypto_sign_keypair(publicKey.data(), secretKey.data()); }

    // The key id has to be the "kid" that payload() writes, or the parser finds no key for the
    // token.
    SigningKeyring keyring() const { return SigningKeyring::base64({{"k1", base64Encoded(publicKey)}}); }

    std::string signature(std::string_view text) const {
        std::array<std::uint8_t, crypto_sign_BYTES> bytes{};
        crypto_sign_detached(bytes.data(), nullptr, asBytes(text).data(), text.size(), secretKey.data());
        return Base64URL::encode(bytes);
    }

    std::string token(std::string_view json) const {
        std::string payload = Base64URL::encode(asBytes(json));
        // The signature covers the encoded text, not the JSON inside it. A signature made over the
        // JSON itself is refused as badSignature.
        return payload + "." + signature(payload);
    }

private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
};

std::string payload(const std::string& country, const std::string& entries = "") {
    return R"({"v":1,"kid":"k1","type":"direct-sets","country":")" + country + R"(","iat":5,"sets":[
        {"id":"banks","revision":3,"updatedAt":1700000000,"name":"Банки","nameEn":null,"description":"Все","entries":[)" +
           entries + "]}]}";
}

TEST(Base64URL, UsesItsOwnAlphabetWithoutPadding) {
    // The bits 111110 111111 1111 are the values 62, 63 and, filled up with two zero bits, 60:
    // "-", "_" and "8".
    EXPECT_EQ(Base64URL::encode(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(Base64URL::decode("-_8"), (Bytes{0xFB, 0xFF}));
    // Refused are empty text, padding, the ordinary alphabet, a length of 4n + 1, a space and a
    // letter outside ASCII.
    for (auto text : {"", "-_8=", "+/8", "AAAAA", "AA A", "AAя"}) EXPECT_FALSE(Base64URL::decode(text)) << text;
}

TEST(SigningKeyring, SkipsWhatIsNoKey) {
    // "?" is not Base64 and 31 bytes are one too few. A bad key is left out without spoiling the
    // rest of the ring.
    auto ring = SigningKeyring::base64({{"a", "?"}, {"b", base64Encoded(Bytes(31))}, {"c", base64Encoded(Bytes(32))}});
    EXPECT_THAT(ring.keys, testing::ElementsAre(testing::Key("c")));
}

TEST(CatalogParser, KeepsTheUsableEntriesOfASignedCatalog) {
    Publisher publisher;
    std::string token = publisher.token(payload("ru", R"(
        {"kind":"network","value":" 10.0.0.0/8\t","comment":"office"}, {"kind":"network","value":"10.1.2.3/8"},
        {"kind":"network","value":"a.example"}, {"kind":"domain","value":"192.0.2.1"},
        {"kind":"domain","value":"*.Bank.Example"}, {"kind":"Domain","value":"192.0.2.2"},
        {"value":"b.example"}, {"value":"not a name"}, {"value":""})"));

    CatalogSet set{.id = "banks", .revision = 3, .updatedAt = {1700000000}, .name = "Банки", .description = "Все"};
    set.entries = {{"10.0.0.0/8", "office"}, {"*.Bank.Example"}, {"192.0.2.2"}, {"b.example"}};
    // White space around the token is ignored, and the country is compared without regard to case
    // and kept in capitals.
    EXPECT_EQ(DirectSetCatalogParser::parseToken(" " + token + "\n", publisher.keyring(), "Ru", "tag", {9}),
              (CachedCatalog{"RU", "tag", {9}, {set}}));
}

TEST(CatalogParser, NamesTheFirstCheckThatFails) {
    Publisher publisher;
    auto faultOf = [](const std::string& token, const SigningKeyring& ring) -> std::optional<DirectSetCatalogError> {
        try {
            DirectSetCatalogParser::parseToken(token, ring, "RU", std::nullopt, {});
            return std::nullopt;
        } catch (const DirectSetCatalogError& error) {
            return error;
        }
    };
    std::string good = payload("RU");
    auto changed = [&](std::string_view from, std::string_view to) { return Text::replacing(good, from, to); };
    auto unsignedToken = [](const std::string& json) { return Base64URL::encode(asBytes(json)) + "."; };

    // Several tokens have more than one fault, which pins the order of the checks: form, type,
    // version, key, signature, then the remaining content and the country. A payload without "iat"
    // is therefore badSignature while its signature is wrong, and malformed only once it is
    // properly signed.
    const std::tuple<std::string, DirectSetCatalogError::Kind, std::string> cases[] = {
        {publisher.token(good) + ".AAAA", malformed, ""},
        {unsignedToken(good), malformed, ""},
        {publisher.token(good) + "==", malformed, ""},
        {publisher.token("[]"), malformed, ""},
        {unsignedToken(R"({"v":2,"kid":"k2","type":"DIRECT-SETS"})") + "AAAA", wrongType, ""},
        {unsignedToken(R"({"v":2,"kid":"k2","type":"direct-sets"})") + "AAAA", unsupportedVersion, "2"},
        {publisher.token(changed("k1", "k2")), unknownKey, "k2"},
        {Publisher().token(good), badSignature, ""},
        {unsignedToken(good) + publisher.signature(good), badSignature, ""},
        {unsignedToken(changed("iat", "tai")) + "AAAA", badSignature, ""},
        {publisher.token(changed("iat", "tai")), malformed, ""},
        {publisher.token(changed("1700000000", R"("1700000000")")), malformed, ""},
        {publisher.token(payload("kz")), wrongCountry, "kz"},
    };
    for (const auto& [token, kind, subject] : cases) {
        auto fault = faultOf(token, publisher.keyring());
        ASSERT_TRUE(fault) << token;
        EXPECT_EQ(fault->kind, kind) << token;
        EXPECT_EQ(fault->subject, subject) << token;
        // The message has to quote the subject, except for an unknown key. An empty subject is
        // found in any text.
        if (kind != unknownKey) EXPECT_THAT(fault->what(), testing::HasSubstr(subject));
    }
    EXPECT_EQ(faultOf(publisher.token(good), {}).value().kind, unknownKey);
}

TEST(DirectSetRegion, IsTheLastTwoCapitalsAfterTheLanguage) {
    // What follows "." or "@" is cut off first, so the US after "@" does not count. Of two regions
    // the last is taken.
    for (auto identifier : {"ru_KZ", "ru-KZ", "kk-Cyrl-KZ", "ru_KZ.UTF-8", "ru_KZ@rg=US_US", "ru_RU_KZ"}) {
        EXPECT_EQ(DirectSetRegion::region(identifier), "KZ") << identifier;
    }
    // "RU" alone stands in the place of the language, "Hans" is a script, and small letters or
    // digits are not a region.
    for (auto identifier : {"", "@", "RU", "zh-Hans", "ru_ru", "es-419", "ru@x_RU"}) {
        EXPECT_FALSE(DirectSetRegion::region(identifier)) << identifier;
    }
    EXPECT_EQ(DirectSetRegion::current("ru_RU", {"en-US"}), "RU");
    // The first identifier names no region, so the list is searched in order: "en" has none, and
    // "de-AT" comes before "en-US".
    EXPECT_EQ(DirectSetRegion::current("C.UTF-8", {"en", "de-AT", "en-US"}), "AT");
    EXPECT_EQ(DirectSetRegion::current("C", {"en"}), "");
}

struct Store final : DirectSetStoring {
    const DirectSettings& directSettings() const override { return settings; }
    Task<> updateDirect(std::function<void(DirectSettings&)> edit) override {
        edit(settings);
        // Each call counts, even if the edit changes nothing, so the tests can tell that no write
        // was attempted.
        ++writes;
        co_return;
    }

    DirectSettings settings{.enabledCatalogSets = {"banks"}};
    int writes = 0;
};

class CatalogSync : public testing::Test {
protected:
    void publish(const std::string& json, const std::string& etag) {
        site->reply(200, R"({"catalog":")" + publisher.token(json) + R"("})", {{"etag", etag}});
    }
    bool refresh() { return await(queue, sync.refresh()); }
    bool asksAfter(Seconds time) {
        queue.advance(time);
        // Counting requests shows whether one was sent, whatever its outcome. A refresh that was
        // due but failed still gives true.
        std::size_t before = site->requests.size();
        await(queue, sync.refreshIfDue());
        return site->requests.size() > before;
    }
    std::optional<std::string> sentTag() const { return site->requests.back().header("If-None-Match"); }

    ManualQueue queue;
    Publisher publisher;
    std::string country = "RU";
    std::shared_ptr<ScriptedHTTPSession> site = std::make_shared<ScriptedHTTPSession>();
    std::shared_ptr<Store> store = std::make_shared<Store>();
    // This member comes last because its initializer uses the ones above. The country is read
    // through this on each call, so a test can change it between refreshes.
    DirectSetCatalogSync sync{std::make_shared<DirectSetCatalogHTTP>("https://site.example/", site), store,
                              publisher.keyring(), [this] { return country; }, queue.clock};
};

TEST_F(CatalogSync, WritesOnlyWhatIsNew) {
    publish(payload("RU"), "one");
    EXPECT_TRUE(refresh());
    EXPECT_EQ(site->requests.back().url, "https://site.example/api/v1/direct-sets?country=RU");
    EXPECT_EQ(sentTag(), std::nullopt);

    queue.advance(10);
    // Neither a 304 nor a full reply with the same tag and content leads to a write, but both
    // renew the time in the status.
    site->reply(304);
    publish(payload("RU"), "one");
    EXPECT_TRUE(refresh() && refresh());
    EXPECT_EQ(sentTag(), "one");
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(sync.status(), DirectSetCatalogStatus(CatalogStatus::Ok{queue.clock.now()}));

    // A new tag is stored even with the same sets, and new sets are stored even under the same
    // tag. That makes writes two and three.
    publish(payload("RU"), "two");
    publish(payload("RU", R"({"value":"a.example"})"), "two");
    EXPECT_TRUE(refresh() && refresh());
    EXPECT_EQ(store->writes, 3);
    EXPECT_EQ(store->settings.catalog.value().sets.at(0).entries.size(), 1U);
}

TEST_F(CatalogSync, AFailureSaysWhyAndKeepsTheCatalog) {
    publish(payload("RU"), "one");
    ASSERT_TRUE(refresh());
    site->reply(500);
    site->reply(200, "<html>");
    site->fail("no route");
    for (auto text : {"Сайт ответил ошибкой 500", "Каталог наборов повреждён", "Сайт недоступен: no route"}) {
        EXPECT_FALSE(refresh());
        EXPECT_EQ(std::get<CatalogStatus::Failed>(sync.status()).message, text);
    }
    // The one write is that of the first refresh. The three failures leave the stored catalog as
    // it was.
    EXPECT_EQ(store->writes, 1);
}

TEST_F(CatalogSync, IsDueDailySoonerAfterAFailureAndAtOnceInAnotherCountry) {
    // No reply is scripted for this request, so it fails and the next is due after 1800 seconds:
    // not at 1799, but one second later. After a success the wait is 86400 seconds, and a 304
    // counts as a success.
    EXPECT_TRUE(asksAfter(0));
    EXPECT_FALSE(asksAfter(1799));
    publish(payload("RU"), "one");
    EXPECT_TRUE(asksAfter(1));
    EXPECT_FALSE(asksAfter(86399));
    site->reply(304);
    EXPECT_TRUE(asksAfter(1));

    country = "KZ";
    publish(payload("KZ"), "other");
    EXPECT_TRUE(asksAfter(0));
    // The stored tag belongs to the catalog of the other country and must not be sent for this
    // one.
    EXPECT_EQ(sentTag(), std::nullopt);
    EXPECT_EQ(store->settings.catalog.value().country, "KZ");

    country = "";
    EXPECT_FALSE(asksAfter(0));
    // Without a country the catalog is removed and no request is sent. The three writes are RU, KZ
    // and this removal; another refresh succeeds and adds none.
    EXPECT_EQ(store->settings, Store().settings);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(store->writes, 3);
}

TEST_F(CatalogSync, RunsOneRefreshAtATimeAndNoneWithoutAStore) {
    std::vector<DirectSetCatalogStatus> seen;
    sync.onStatusChange = [&] { seen.push_back(sync.status()); };
    // The closed gate holds the reply back, so the first refresh is still under way when the
    // second is tried.
    site->gate.close();
    site->reply(304);
    Date start = queue.clock.now();
    Started running(queue, sync.refresh());
    queue.advance(5);
    EXPECT_FALSE(refresh());
    site->gate.open();
    queue.runPending();
    EXPECT_TRUE(running.result());

    // The sync must not keep the store alive: once the test lets go of it, a refresh fails without
    // a request.
    store.reset();
    EXPECT_FALSE(refresh());
    EXPECT_EQ(site->requests.size(), 1U);
    // The time is that of the start, although the reply came 5 seconds later. The two refused
    // refreshes report no status.
    EXPECT_EQ(seen, (std::vector<DirectSetCatalogStatus>{CatalogStatus::Checking{}, CatalogStatus::Ok{start}}));
}

} // namespace
} // namespace nimbrel::test
