#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishSettings = {
};

} // namespace nimbrel
