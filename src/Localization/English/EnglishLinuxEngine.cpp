/*
 * Defines an area without rows; it holds no English text.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishLinuxEngine = {
};

} // namespace nimbrel
