#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishIPC = {
};

} // namespace nimbrel
