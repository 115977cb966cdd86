/*
 * An area without rows; merging it changes nothing.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishSync = {
};

} // namespace nimbrel
