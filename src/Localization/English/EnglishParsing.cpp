#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishParsing = {
};

} // namespace nimbrel
