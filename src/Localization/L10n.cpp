/*
 * Holds the process's language in one atomic and turns Russian keys into sentences in it. When the
 * language is English, render looks the key up in the English table; the row found, or else the
 * key itself, goes through format, which writes in the values. plural chooses a bare word by its
 * count instead, and variants gathers the wordings under which one text may appear.
 */
#include "Localization/L10n.h"

#include <atomic>

#include "Base/Collections.h"
#include "Localization/EnglishTable.h"
#include "Localization/PluralRules.h"

namespace nimbrel::L10n {
namespace {

std::atomic<AppLanguage> currentLanguage = sourceLanguage;

/// Takes "N$@" off the front of the text and gives N, counted from 0.
std::optional<std::size_t> takePosition(std::string_view& text) {
    // Text that is all digits gives npos, which min brings back to the size so that both substr
    // calls stay in range.
    std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    auto position = Text::parseInteger(text.substr(0, digits));
    if (!position || !text.substr(digits).starts_with("$@")) return std::nullopt;
    text.remove_prefix(digits + 2);
    // "2$@" gives 1. "0$@" wraps to the largest size_t, which format's bounds check then skips.
    return static_cast<std::size_t>(*position - 1);
}

} // namespace

AppLanguage current() {
    return currentLanguage;
}

void setCurrent(AppLanguage language) {
    currentLanguage = language;
}

std::string_view locale() {
    return nimbrel::locale(current());
}

std::string render(const LocalizedText& text) {
    return render(text, current());
}

std::string render(const LocalizedText& text, AppLanguage language) {
    if (language == AppLanguage::en) {
        if (const auto* english = valueAt(EnglishTable::strings(), text.key)) return format(*english, text.arguments);
    }
    return text.rendered();
}

std::string format(std::string_view pattern, std::span<const std::string> arguments) {
    std::string result;
    auto insert = [&](std::size_t index) {
        // An index without an argument inserts nothing, which is how variants can format with an
        // empty list.
        if (index < arguments.size()) result += arguments[index];
    };
    std::size_t next = 0;
    // The pattern shrinks from the front and values go straight to the result, so a "%@" inside a
    // value is not expanded. With the values a and b, "%2$@ %@" gives "b a", because a position
    // does not advance next.
    for (std::size_t at = 0; (at = pattern.find('%')) != pattern.npos;) {
        result += pattern.substr(0, at);
        pattern.remove_prefix(at + 1);
        if (pattern.starts_with('@')) {
            pattern.remove_prefix(1);
            insert(next++);
        } else if (auto position = takePosition(pattern)) {
            insert(*position);
        } else {
            // "%%" becomes one percent sign; a percent sign before anything else is kept as it is.
            if (pattern.starts_with('%')) pattern.remove_prefix(1);
            result += '%';
        }
    }
    return result.append(pattern);
}

std::string plural(std::int64_t count, std::string_view one, std::string_view few, std::string_view many) {
    if (current() == AppLanguage::en) {
        // The Russian singular is the key of the row. Without a row the Russian forms below are
        // used, even in English.
        if (const auto* word = findIf(EnglishTable::plurals(), [&](const auto& row) { return row.russian == one; })) {
            bool isOne = PluralRules::category(count, AppLanguage::en) == PluralCategory::one;
            return std::string(isOne ? word->one : word->other);
        }
    }
    switch (PluralRules::category(count, AppLanguage::ru)) {
        case PluralCategory::one: return std::string(one);
        case PluralCategory::few: return std::string(few);
        default: return std::string(many);
    }
}

std::set<std::string> variants(std::string_view russian) {
    std::set<std::string> versions{std::string(russian)};
    // Table keys write a percent sign as "%%", so plain "100%" is looked up as "100%%"; format
    // undoes the doubling in the English text.
    std::string key = Text::replacing(russian, "%", "%%");
    if (const auto* english = valueAt(EnglishTable::strings(), key)) versions.insert(format(*english, {}));
    return versions;
}

} // namespace nimbrel::L10n
