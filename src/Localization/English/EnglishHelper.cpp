/*
 * Gives the English for the helper's refusals of an unknown request or an unsuitable client.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// Rows that open with a colon continue another text, so both sides keep the colon and the small
// letter.
constinit const EnglishArea englishHelper = {
    {"Неизвестный запрос: обновите Vodevov", "Unknown request: update Nimbrel"},
    {": у службы нет требования к подписи клиента, установите её заново", ": the service has no signing requirement for its clients, install it again"},
    {": программа не отвечает требованию к подписи", ": the program does not satisfy the signing requirement"},
};

} // namespace nimbrel
