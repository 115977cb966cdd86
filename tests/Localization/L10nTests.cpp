/*
 * Tests how the language is chosen and how texts are rendered in it. Russian is current unless a
 * test switches to English for the length of a callback, so expectations outside such a callback
 * are Russian.
 */
#include <gmock/gmock.h>

#include "support/Values.h"

namespace nimbrel::test {
namespace {

using enum AppLanguage;

TEST(AppLanguage, ComesFromTheFirstPreferenceThatIsOurs) {
    EXPECT_EQ(resolvePreferredLanguage({}), en);
    // Foreign and empty entries are passed over, and letter case is ignored. With nothing of ours
    // left the answer is English.
    EXPECT_EQ(resolvePreferredLanguage({"de-DE", "", "-_", "RU"}), ru);
    EXPECT_EQ(resolvePreferredLanguage({"en_RU", "ru"}), en);
}

TEST(AppLanguage, ComesFromTheFirstVariableThatIsSet) {
    // The first variable that is set decides alone: LC_ALL=C gives Russian despite an English
    // LANG. A blank value counts as unset, and a foreign language gives English.
    std::vector<std::pair<std::map<std::string, std::string>, AppLanguage>> cases = {
        {{}, ru},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.UTF-8"}}, ru},
        {{{"LANG", "de_DE.UTF-8"}}, en},
        {{{"LANG", "@euro"}}, ru},
        {{{"LC_MESSAGES", "posix"}}, ru},
        {{{"NIMBREL_LANG", " en\n"}, {"LANG", "ru_RU"}}, en},
        {{{"NIMBREL_LANG", " "}, {"LANG", "en_US"}}, en},
    };
    for (const auto& [environment, language] : cases) {
        EXPECT_EQ(resolveEnvironmentLanguage(environment), language) << testing::PrintToString(environment);
    }
}

TEST(L10n, RendersInTheCurrentLanguageAndFallsBackToRussian) {
    LocalizedText text("Не IPv4-адрес: %@", "100%@");
    EXPECT_EQ(tr(text), "Не IPv4-адрес: 100%@");
    inEnglish([&] {
        EXPECT_EQ(tr(text), "Not an IPv4 address: 100%@");
        // Has no row, so the Russian template is used even in English; %% becomes a single %.
        EXPECT_EQ(tr("нигде нет: %@%% от %@", -5, ip("10.0.0.1")), "нигде нет: -5% от 10.0.0.1");
    });
    // The previous language must come back even when the callback throws.
    EXPECT_THROW(inEnglish([] { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(L10n::current(), ru);
    EXPECT_EQ(L10n::variants("ошибка"), (std::set<std::string>{"ошибка", "error"}));
}

TEST(L10n, ATemplateMayReorderItsValues) {
    EXPECT_EQ(L10n::format("%2$@ to %1$@, %%.1f", std::vector<std::string>{"a", "b"}), "b to a, %.1f");
}

TEST(L10n, ChoosesPluralForms) {
    auto days = [](std::int64_t count) { return L10n::plural(count, "день", "дня", "дней"); };
    // The last two digits decide, without the sign: 21 takes the singular, but 11 to 14 do not.
    for (int count : {1, 21, 101, -1}) EXPECT_EQ(days(count), "день") << count;
    for (int count : {2, 4, 104, -22}) EXPECT_EQ(days(count), "дня") << count;
    for (int count : {0, 5, 11, 14, 112}) EXPECT_EQ(days(count), "дней") << count;
    inEnglish([&] {
        EXPECT_EQ(days(1), "day");
        EXPECT_EQ(days(21), "days");
        // A word without a row keeps its Russian forms and the Russian rule.
        EXPECT_EQ(L10n::plural(2, "кот", "кота", "котов"), "кота");
    });
}

} // namespace
} // namespace nimbrel::test
