/*
 * Gives the English for the reasons why a gateway connection failed, from a refused port to a
 * missing PPP component.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// Where the user can act, the remedy follows the colon. The last two remedies differ: ppp_generic
// is a kernel module to load, ppp a package to install.
constinit const EnglishArea englishParsing = {
    {"Шлюз отклонил соединение: проверьте адрес и порт.", "The gateway refused the connection: check the address and the port."},
    {"Шлюз не отвечает.", "The gateway is not responding."},
    {"До шлюза нет пути.", "There is no path to the gateway."},
    {"Шлюз закрыл соединение.", "The gateway closed the connection."},
    {"Не удалось установить TLS-соединение со шлюзом.", "Could not establish a TLS connection to the gateway."},
    {"Шлюз не разрешил туннель: проверьте область и права учётной записи.", "The gateway did not allow the tunnel: check the realm and the account’s rights."},
    {"В ядре нет PPP: загрузите модуль ppp_generic.", "The kernel has no PPP: load the ppp_generic module."},
    {"Не найден pppd: установите пакет ppp.", "pppd was not found: install the ppp package."},
};

} // namespace nimbrel
