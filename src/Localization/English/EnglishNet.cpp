/*
 * Gives the English for a busy port, DNS threads that did not start, and input that is not a valid
 * name, address, network or DNS reply.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// TC is the truncation flag in a DNS header, so it is not translated.
constinit const EnglishArea englishNet = {
    {"порт %@ занят: %@", "port %@ is busy: %@"},
    {"не удалось запустить потоки DNS: %@", "could not start the DNS threads: %@"},
    {"Не доменное имя: %@", "Not a domain name: %@"},
    {"Не IPv4-адрес: %@", "Not an IPv4 address: %@"},
    {"Не сеть IPv4: %@", "Not an IPv4 network: %@"},
    {"неразборчивый ответ DNS", "malformed DNS reply"},
    {"ответ DNS обрезан (TC)", "DNS reply truncated (TC)"},
};

} // namespace nimbrel
