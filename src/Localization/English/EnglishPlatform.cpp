/*
 * Gives the English for messages about system commands, WireGuard setup, leftovers of a previous
 * run, and the repair of routes and resolver files.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// The " via %@" row starts with a space because it is attached to the text before it; without the
// space the words would run together. "files: %@" puts the number last, so the same wording serves
// 1 and 5 with no plural form. In the first two rows only the prefix changes, and the values keep
// their order.
constinit const EnglishArea englishPlatform = {
    {"Vodevov: %@ → nameserver %@", "Nimbrel: %@ → nameserver %@"},
    {"Vodevov: %@ %@ %@", "Nimbrel: %@ %@ %@"},
    {"%@: нет ответа за %@ с", "%@: no answer in %@ s"},
    {"удалён интерфейс %@ прошлого запуска", "removed interface %@ of the previous run"},
    {"удалён сокет %@ прошлого запуска", "removed socket %@ of the previous run"},
    {"wireguard-go не отвечает на управляющем сокете", "wireguard-go does not respond on its control socket"},
    {"wireguard-go не принял настройки: errno=%@", "wireguard-go did not accept the settings: errno=%@"},
    {"Приватный ключ WireGuard неверный", "The WireGuard private key is invalid"},
    {"Публичный ключ сервера WireGuard неверный", "The WireGuard server’s public key is invalid"},
    {"Общий ключ WireGuard неверный", "The WireGuard preshared key is invalid"},
    {" через %@", " via %@"},
    {"код %@", "code %@"},
    {"ss завершился с кодом %@", "ss exited with code %@"},
    {"Mac проснулся", "Mac woke up"},
    {"чужой файл: %@", "foreign file: %@"},
    {"ничего: файл не Davazura", "nothing: the file is not Nimbrel’s"},
    {"файл пропал или в нём другой DNS: %@", "the file is missing or has a different DNS: %@"},
    {"записан заново", "written again"},
    {"файлов: %@", "files: %@"},
    {"возвращены маршрут и resolver", "route and resolver restored"},
    {"возвращены маршруты и resolver (только маршруты), попытка %@", "routes and resolver restored (routes only), attempt %@"},
    {"%@, попытка %@", "%@, attempt %@"},
};

} // namespace nimbrel
