/*
 * Gives the English for the mark that denotes hidden text.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishLogging = {
    {"[скрыто]", "[hidden]"},
};

} // namespace nimbrel
