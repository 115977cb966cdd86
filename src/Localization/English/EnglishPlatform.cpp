#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishPlatform = {
    {"%@: нет ответа за %@ с", "%@: no answer in %@ s"},
};

} // namespace nimbrel
