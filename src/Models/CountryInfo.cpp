/*
 * Keeps a fixed table of country codes with Russian names and answers lookups from it. Names are
 * translated at each call, so results follow the language of that moment and a stored one does not
 * change with it. Lookups by code first bring the code to the table's form; flag computes its
 * answer from the letters and does not consult the table.
 */
#include "Models/CountryInfo.h"

#include "Base/Collections.h"
#include "Localization/L10n.h"

namespace nimbrel::CountryInfo {
namespace {

struct Listed {
    std::string_view code;
    // A key without values: a name with a "%@" in it would not compile.
    TextKey<0> name;
};

constexpr auto listed = std::to_array<Listed>({
    {"AE", "ОАЭ"},        {"AM", "Армения"},    {"AT", "Австрия"},        {"AU", "Австралия"},   {"BE", "Бельгия"},
    {"BG", "Болгария"},   {"BR", "Бразилия"},   {"CA", "Канада"},         {"CH", "Швейцария"},   {"CY", "Кипр"},
    {"CZ", "Чехия"},      {"DE", "Германия"},   {"DK", "Дания"},          {"EE", "Эстония"},     {"ES", "Испания"},
    {"FI", "Финляндия"},  {"FR", "Франция"},    {"GB", "Великобритания"}, {"GE", "Грузия"},      {"GR", "Греция"},
    {"HK", "Гонконг"},    {"HU", "Венгрия"},    {"IE", "Ирландия"},       {"IL", "Израиль"},     {"IN", "Индия"},
    {"IS", "Исландия"},   {"IT", "Италия"},     {"JP", "Япония"},         {"KR", "Южная Корея"}, {"KZ", "Казахстан"},
    {"LT", "Литва"},      {"LU", "Люксембург"}, {"LV", "Латвия"},         {"MD", "Молдова"},     {"MX", "Мексика"},
    {"NL", "Нидерланды"}, {"NO", "Норвегия"},   {"PL", "Польша"},         {"PT", "Португалия"},  {"RO", "Румыния"},
    {"RS", "Сербия"},     {"RU", "Россия"},     {"SE", "Швеция"},         {"SG", "Сингапур"},    {"SK", "Словакия"},
    {"TR", "Турция"},     {"TW", "Тайвань"},    {"UA", "Украина"},        {"US", "США"},         {"UZ", "Узбекистан"},
});

// " de " becomes "DE". Table codes must be in upper case to be found.
std::string canonical(std::string_view code) {
    return Text::uppercased(Text::trimBlanks(code));
}

} // namespace

std::map<std::string, std::string> names() {
    std::map<std::string, std::string> byCode;
    for (const Listed& country : listed) byCode.emplace(country.code, tr(country.name));
    return byCode;
}

std::vector<Country> common() {
    auto countries = mapped(listed, [](const Listed& each) { return Country{std::string(each.code), tr(each.name)}; });
    // Sorted after translation, so the order differs between languages. The comparison is by
    // bytes, not by a language's own collation.
    std::ranges::sort(countries, {}, &Country::name);
    return countries;
}

std::optional<std::string> name(std::string_view code) {
    const Listed* country =
        findIf(listed, [wanted = canonical(code)](const Listed& each) { return each.code == wanted; });
    if (!country) return std::nullopt;
    return tr(country->name);
}

std::optional<std::string> flag(std::string_view code) {
    constexpr char32_t regionalIndicatorA = 0x1F1E6;
    std::u32string letters = Text::scalars(canonical(code));
    // Checked before the shift, so an empty or longer code gives nothing.
    if (letters.size() != 2) return std::nullopt;
    for (char32_t& letter : letters) {
        if (letter < 'A' || letter > 'Z') return std::nullopt;
        // Moves A to Z onto the regional indicators, a pair of which is shown as a flag. In "DE",
        // D is 3 after A and becomes 0x1F1E9, and E becomes 0x1F1EA.
        letter += regionalIndicatorA - 'A';
    }
    return Text::fromScalars(letters);
}

} // namespace nimbrel::CountryInfo
