#pragma once

#include <cstdint>
#include <set>
#include <span>

#include "Base/ScopeExit.h"
#include "Localization/AppLanguage.h"
#include "Localization/LocalizedText.h"

namespace nimbrel {

/// The process's interface language, and rendering in it. Callable from any thread.
namespace L10n {

AppLanguage current();
void setCurrent(AppLanguage language);
std::string_view locale();

/// The language is the whole process's, so other threads see the temporary one too.
template <class Body>
auto withLanguage(AppLanguage language, Body&& body) {
    ScopeExit restore([previous = current()] { setCurrent(previous); });
    setCurrent(language);
    return std::forward<Body>(body)();
}

/// A text without a translation is shown in Russian.
std::string render(const LocalizedText& text);
/// In the language given rather than the current one.
std::string render(const LocalizedText& text, AppLanguage language);
/// Fills "%@", "%2$@" and "%%".
std::string format(std::string_view pattern, std::span<const std::string> arguments);
/// The word alone, in the form that goes with the count.
std::string plural(std::int64_t count, std::string_view one, std::string_view few, std::string_view many);
/// A Russian text without values and its translations, to recognise it in output of either language.
std::set<std::string> variants(std::string_view russian);

} // namespace L10n

inline std::string tr(const LocalizedText& text) {
    return L10n::render(text);
}

/// `tr("Не IPv4-адрес: %@", text)`: the sentence in the current language.
template <class... Values>
std::string tr(TextKey<sizeof...(Values)> russian, const Values&... values) {
    return L10n::render(LocalizedText(russian, values...));
}

/// Marks a Russian literal that is meant to have no English row: a diagnostic, or a word of a file format.
constexpr std::string_view untranslated(std::string_view russian) {
    return russian;
}

} // namespace nimbrel
