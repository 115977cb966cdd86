#pragma once

#include <map>
#include <string>
#include <vector>

#include "Base/Describe.h"

namespace nimbrel {

enum class AppLanguage { ru, en };
BOOST_DESCRIBE_ENUM(AppLanguage, ru, en)

/// The language in which every text is written.
inline constexpr AppLanguage sourceLanguage = AppLanguage::ru;
/// The language of everyone who prefers none of ours.
inline constexpr AppLanguage fallbackLanguage = AppLanguage::en;

std::string_view locale(AppLanguage language);
/// The language's name in itself, for a picker.
std::string_view endonym(AppLanguage language);
/// What the language puts before the paths of the product's web pages.
std::string sitePathPrefix(AppLanguage language);

/// The first of identifiers such as "en-GB" or "ru_RU" that names one of our languages.
AppLanguage resolvePreferredLanguage(const std::vector<std::string>& preferred);
/// From NIMBREL_LANG, LC_ALL, LC_MESSAGES or LANG; an unset or C environment gives Russian.
AppLanguage resolveEnvironmentLanguage(const std::map<std::string, std::string>& environment);

} // namespace nimbrel
