/*
 * Holds no rows, so it adds nothing to the merged table.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishPlatformTexts = {
};

} // namespace nimbrel
