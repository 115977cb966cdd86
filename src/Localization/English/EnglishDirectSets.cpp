/*
 * Gives the English for problems with the catalog of sets, from an unreachable site to a failed
 * signature, and for the checks on a set's name and entries.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// The row with /%@ takes the rejected entry first and the widest accepted mask second. Narrower
// means a larger prefix number: if the limit is 8, then /8 and /16 fit and /7 is too wide.
constinit const EnglishArea englishDirectSets = {
    {"Каталог наборов повреждён", "The set catalog is damaged"},
    {"Сайт ответил ошибкой %@", "The website answered with error %@"},
    {"Каталог наборов формата %@: обновите Vodevov", "Set catalog format %@: update Nimbrel"},
    {"Ответ сайта не похож на каталог наборов", "The site reply is not a set catalog"},
    {"Сайт прислал наборы страны %@, а нужны другой", "The site sent the sets of country %@, not the one requested"},
    {"Каталог наборов подписан неизвестным ключом", "The set catalog is signed with an unknown key"},
    {"Подпись каталога наборов не сходится", "The set catalog signature does not match"},
    {"Сайт недоступен: %@", "The site is unavailable: %@"},
    {"Пустая запись", "Empty entry"},
    {"%@ нельзя направить в туннель или сеть слишком широкая (нужна маска /%@ или уже)", "%@ cannot be sent through the tunnel, or the network is too wide (the mask must be /%@ or narrower)"},
    {"«%@» — не IPv4-адрес, не сеть и не доменное имя", "“%@” is not an IPv4 address, a network or a domain name"},
    {"Укажите название набора", "Enter a set name"},
    {"Набор с таким названием уже есть", "A set with this name already exists"},
};

} // namespace nimbrel
