/*
 * Names the word forms that a count can call for: Russian uses one, few and many, English one and
 * other.
 */
#pragma once

#include <cstdint>

#include "Localization/AppLanguage.h"

namespace nimbrel {

enum class PluralCategory { one, few, many, other };
BOOST_DESCRIBE_ENUM(PluralCategory, one, few, many, other)

namespace PluralRules {

PluralCategory category(std::int64_t count, AppLanguage language);

} // namespace PluralRules
} // namespace nimbrel
