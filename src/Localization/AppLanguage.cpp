/*
 * Chooses between Russian and English from a list of preferred languages or from environment
 * variables, and gives each language's locale, own name and web path prefix. The environment route
 * cleans up one locale name and then uses the same matching as the list route. The two end
 * differently when nothing fits: an unset or C environment means the source language, an unknown
 * language means the fallback.
 */
#include "Localization/AppLanguage.h"

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

bool separatesSubtags(char32_t scalar) {
    return scalar == '-' || scalar == '_';
}

AppLanguage languageOfLocale(std::string_view localeName) {
    // Drops the encoding and modifier: "ru_RU.UTF-8" becomes "RU_RU". Upper case lets "c.UTF-8"
    // match "C" below.
    std::string identifier = Text::uppercased(localeName.substr(0, localeName.find_first_of(".@")));
    if (identifier.empty() || identifier == "C" || identifier == "POSIX") return sourceLanguage;
    return resolvePreferredLanguage({identifier});
}

} // namespace

std::string_view locale(AppLanguage language) {
    return language == AppLanguage::ru ? "ru_RU" : "en_US";
}

std::string_view endonym(AppLanguage language) {
    // A language's own name reads the same in either interface language.
    return language == AppLanguage::ru ? untranslated("Русский") : "English";
}

std::string sitePathPrefix(AppLanguage language) {
    // Russian pages sit at the root, hence the empty prefix.
    return language == sourceLanguage ? "" : std::string(rawValue(language)) + "/";
}

AppLanguage resolvePreferredLanguage(const std::vector<std::string>& preferred) {
    for (const std::string& identifier : preferred) {
        auto subtags = Text::splitNonEmpty(identifier, separatesSubtags);
        if (subtags.empty()) continue;
        // Only the first subtag counts, so "en-GB" and "en_US" are both English. An unknown
        // language passes the turn to the next: "de-DE", "ru-RU" gives Russian.
        if (auto language = fromRawValue<AppLanguage>(Text::lowercased(subtags.front()))) return *language;
    }
    return fallbackLanguage;
}

AppLanguage resolveEnvironmentLanguage(const std::map<std::string, std::string>& environment) {
    for (const char* variable : {"NIMBREL_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string* value = valueAt(environment, variable);
        std::string localeName = value ? Text::trimWhitespace(*value) : "";
        // The first variable that isn't blank decides, even if its language is unknown:
        // LC_ALL=de_DE with LANG=ru_RU gives English.
        if (!localeName.empty()) return languageOfLocale(localeName);
    }
    return sourceLanguage;
}

} // namespace nimbrel
