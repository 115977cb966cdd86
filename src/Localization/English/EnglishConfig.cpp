/*
 * Defines an area with no rows, so it translates nothing.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishConfig = {
};

} // namespace nimbrel
