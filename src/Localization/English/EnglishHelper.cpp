#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishHelper = {
    {"Неизвестный запрос: обновите Vodevov", "Unknown request: update Nimbrel"},
};

} // namespace nimbrel
