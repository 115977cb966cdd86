/*
 * Gives the English for what the Linux side reports about system DNS, routes and waking from
 * sleep. Short notes in lower case record a step or a cause; full sentences describe a state that
 * the user has to repair and name the repair.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// Two warnings concern /etc/resolv.conf bypassing systemd-resolved, and they differ in effect: in
// one, DNS misses the exit; in the other, split DNS fails while routes keep working. Paths and the
// DNS= option stay untranslated so that the user can find them in the system. In the row about all
// DNS, two values stand on either side of a colon, and only their order tells them apart.
constinit const EnglishArea englishLinuxAdapters = {
    {"DNS не удалось направить в выход: %@", "DNS could not be directed to the exit: %@"},
    {"в системе нет пользователя %@, от имени которого он работает", "the system has no user %@ for it to run as"},
    {"/etc/resolv.conf ведёт мимо systemd-resolved, и DNS идёт не через выход. Сделайте его ссылкой на /run/systemd/resolve/stub-resolv.conf.", "/etc/resolv.conf bypasses systemd-resolved, so DNS does not go through the exit. Make it a link to /run/systemd/resolve/stub-resolv.conf."},
    {"Пока туннель пересоздаётся, запросы DNS могут уйти на общие серверы systemd-resolved: %@. Уберите DNS= из resolved.conf.", "While the tunnel is being rebuilt, DNS queries may go to the global servers of systemd-resolved: %@. Remove DNS= from resolved.conf."},
    {"DNS физической сети закрыт на время выхода", "the physical network's DNS is closed while the exit is on"},
    {"/etc/resolv.conf снова ведёт в systemd-resolved", "/etc/resolv.conf leads to systemd-resolved again"},
    {"весь DNS идёт через %@: %@", "all DNS goes through %@: %@"},
    {"DNS в /etc/resolv.conf: %@", "DNS in /etc/resolv.conf: %@"},
    {"DNS системы возвращён", "system DNS restored"},
    {"не удалось вернуть DNS системы: %@", "could not restore the system DNS: %@"},
    {"Компьютер проснулся", "The computer woke up"},
    {"%@ — собственная сеть одного из интерфейсов", "%@ is an interface's own network"},
    {"снят забытый маршрут %@", "removed the forgotten route %@"},
    {"systemd-resolved не принимает больше %@ доменов на интерфейс", "systemd-resolved takes no more than %@ domains for an interface"},
    {"Раздельный DNS не работает: systemd-resolved не запущен. Установите и включите его; маршруты работают и без него.", "Split DNS does not work: systemd-resolved is not running. Install and enable it; routes work without it."},
    {"Раздельный DNS не работает: /etc/resolv.conf ведёт мимо systemd-resolved. Сделайте его ссылкой на /run/systemd/resolve/stub-resolv.conf; маршруты работают и так.", "Split DNS does not work: /etc/resolv.conf bypasses systemd-resolved. Make it a link to /run/systemd/resolve/stub-resolv.conf; routes work regardless."},
};

} // namespace nimbrel
