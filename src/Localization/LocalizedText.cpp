/*
 * Renders the Russian text by using the key itself as the pattern.
 */
#include "Localization/LocalizedText.h"

#include "Localization/L10n.h"

namespace nimbrel {

std::string LocalizedText::rendered() const {
    return L10n::format(key, arguments);
}

} // namespace nimbrel
