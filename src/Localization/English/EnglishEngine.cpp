/*
 * Holds no rows; merged() passes over this area without adding anything.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishEngine = {
};

} // namespace nimbrel
