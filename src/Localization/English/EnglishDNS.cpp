#include "Localization/English/Areas.h"

namespace nimbrel {

constinit const EnglishArea englishDNS = {
    {"нет A-записей", "no A records"},
    {"имя не найдено", "name not found"},
    {"сервер вернул ошибку", "the server returned an error"},
    {"DNS не ответил", "DNS did not respond"},
    {"сетевая ошибка", "network error"},
};

} // namespace nimbrel
