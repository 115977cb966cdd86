/*
 * Covers how the direct list for the engine is put together from the user's own list, the user's
 * sets and the enabled catalog sets, and how single entries are checked. The composer tests
 * compare whole lists, so order and spelling count as much as content. The entry check gives
 * either a normal form or the message for the user.
 */
#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "DirectSets/DirectEntryCheck.h"
#include "DirectSets/DirectListComposer.h"
#include "Validation/ConfigurationValidator.h"
#include "support/Models/Samples.h"

namespace nimbrel::test {
namespace {

std::vector<DirectEntry> entries(const std::vector<std::string>& values) {
    return mapped(values, [](const std::string& value) { return DirectEntry{value}; });
}

TEST(DirectListComposer, LeavesTheStoredListAloneWhileNoSetIsOn) {
    NimbrelConfiguration flat{.directList = {{"junk", "8.8.8.8", "8.8.8.8"}, {" A.example"}}};
    NimbrelConfiguration withSets = flat;
    withSets.direct = {{{"junk", "note"}}, {{uuid(1), "Off", false, entries({"9.9.9.9"})}}, {"not cached"}};
    // The view must also drop the set settings, as flat has none. A set that is off and an id with
    // no cached catalog count as no set, so even junk and duplicates stay.
    EXPECT_EQ(engineView(withSets), flat);
}

TEST(DirectListComposer, AddsOwnSetsThenCatalogSetsAndKeepsTheWidestNetworks) {
    NimbrelConfiguration configuration{
        .directList = {{"5.5.5.0/24", "junk", " 8.8.8.8/32", "8.8.8.8"}, {" Bank.example"}}};
    configuration.direct.ownSets = {
        {uuid(1), "Own", true, entries({"6.6.6.0/24", "HTTPS://Shop.example/cart", "bank.example"})}};
    configuration.direct.enabledCatalogSets = {"b", "a", "a", "gone"};
    configuration.direct.catalog = {.sets = {{.id = "a", .entries = entries({"5.5.0.0/16", "6.6.6.6", "a.example"})},
                                             {.id = "off", .entries = entries({"7.7.7.7"})},
                                             {.id = "b", .entries = entries({"b.example", "shop.example"})}}};
    EXPECT_EQ(effectiveDirectList(configuration),
              (DirectList{{"8.8.8.8", "6.6.6.0/24", "5.5.0.0/16"},
                          {" Bank.example", "shop.example", "a.example", "b.example"}}));
}

TEST(DirectListComposer, NoSetCanTakeTrafficFromAProfileOrMakeTheConfigurationInvalid) {
    NimbrelConfiguration configuration = sampleConfiguration();
    configuration.direct.ownSets = {{uuid(1), "Own", true,
                                     entries({"10.1.2.0/24", "10.0.0.0/8", "corp1.example", "0.0.0.0/0", "127.0.0.1",
                                              "10.1.2.3/8", "", "203.0.113.9", "www.corp1.example"})}};
    NimbrelConfiguration view = engineView(configuration);
    EXPECT_EQ(view.directList, (DirectList{{"203.0.113.9"}, {"www.corp1.example"}}));
    EXPECT_THAT(ConfigurationValidator::validate(view), testing::IsEmpty());
}

TEST(DirectEntryCheck, GivesTheNormalFormOrSaysWhatIsWrong) {
    using namespace DirectEntryCheck;
    // A mask of /32 is one address and is dropped. For a domain the "*.", the port and the
    // capitals go.
    EXPECT_EQ(check(" 10.0.0.1/32\n").value(), (Entry{"10.0.0.1", Kind::network}));
    EXPECT_EQ(check("*.Example.com:443").value(), (Entry{"example.com", Kind::domain}));

    const std::pair<const char*, const char*> refused[] = {
        {" \n", "Пустая запись"},
        {"10.0.0.0/7", "10.0.0.0/7 нельзя направить в туннель или сеть слишком широкая (нужна маска /8 или уже)"},
        {"10.1.2.3/8", "Сеть указана адресом хоста. Имелось в виду 10.0.0.0/8?"},
        {"example.com/path", "«example.com/path» — не IPv4-адрес, не сеть и не доменное имя"},
    };
    for (auto [text, message] : refused) {
        auto result = check(text);
        // The error is read only if the check refused the text. A text accepted by mistake shows
        // up as "accepted".
        EXPECT_EQ(result ? "accepted" : result.error().message, message);
    }
}

} // namespace
} // namespace nimbrel::test
