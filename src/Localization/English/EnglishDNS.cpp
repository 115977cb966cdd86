/*
 * Gives the English for failed DNS lookups and for messages about names that go directly to the
 * Internet.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// The two arrow rows report opposite outcomes: the address stays off the router because it isn't
// public or lies in an internal connection's network, or it uses the router and bypasses the exit.
constinit const EnglishArea englishDNS = {
    {"нет A-записей", "no A records"},
    {"имя не найдено", "name not found"},
    {"сервер вернул ошибку", "the server returned an error"},
    {"DNS не ответил", "DNS did not respond"},
    {"сетевая ошибка", "network error"},
    {"DNS физической сети не ответил", "physical network DNS did not respond"},
    {"Vodevov: прямо в интернет: %@ → %@ не через роутер: адрес не публичный или из сети внутреннего подключения", "Nimbrel: direct to the Internet: %@ → %@ not via the router: the address is not public or belongs to an internal connection’s network"},
    {"Vodevov: прямо в интернет: %@ → %@ через роутер, мимо выхода", "Nimbrel: direct to the Internet: %@ → %@ via the router, bypassing the exit"},
};

} // namespace nimbrel
