#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishPresentation = {
};

} // namespace nimbrel
