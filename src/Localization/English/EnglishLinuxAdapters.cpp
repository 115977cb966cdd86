#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishLinuxAdapters = {
};

} // namespace nimbrel
