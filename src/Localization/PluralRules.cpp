/*
 * Chooses the plural category of a count by the rules of the language.
 */
#include "Localization/PluralRules.h"

#include <cstdlib>

namespace nimbrel::PluralRules {

PluralCategory category(std::int64_t count, AppLanguage language) {
    if (language == AppLanguage::en) return count == 1 || count == -1 ? PluralCategory::one : PluralCategory::other;

    // The remainder is taken before abs, which could not represent the absolute value of the
    // smallest int64.
    auto lastTwo = std::abs(count % 100);
    auto last = lastTwo % 10;
    // The teens must be tested before the last digit: 111 gives 11 and is many, while 21 is one
    // and 22 is few.
    if (lastTwo >= 11 && lastTwo <= 14) return PluralCategory::many;
    if (last == 1) return PluralCategory::one;
    return last >= 2 && last <= 4 ? PluralCategory::few : PluralCategory::many;
}

} // namespace nimbrel::PluralRules
