/*
 * Gives the English for what the interface tells the user: advice about the VPS script, rejected
 * settings, the connection summary and explanations of a connection that cannot work. Limits are
 * written into the sentences and not filled in, such as MTU 1280 to 1500 and ports 1 to 65535, so
 * a changed limit must be edited on both sides of its row as well as in the code that holds the
 * key. The 44 characters asked of a key follow from its 32 bytes: 30 bytes make 40 base64
 * characters, and the last 2 make 4 with one padding sign.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// The button label "Script already run" has its own row and is also quoted in both pieces of
// script advice, so renaming the button means editing three rows. Those two rows differ in cause:
// the script was updated, or masking was switched while the server kept its old setup. The summary
// takes the connected count first and the total second: 2 and 5 give "Connected: 2 of 5". "attempt
// %@" and "in %@ s" are fragments, hence the small letters. Menu names quoted from the system
// settings must match what the system shows in that language, or the user cannot follow the steps.
constinit const EnglishArea englishPresentation = {
    {"Скрипт для VPS обновлён: выполните его на сервере ещё раз, и маскировка станет быстрой. Если уже выполнили вручную, отметьте это кнопкой «Скрипт уже выполнен».", "The VPS script was updated: run it on the server again and masking will become fast. If you already ran it by hand, confirm that with the “Script already run” button."},
    {"Маскировка переключена, а VPS настроен по-старому: выполните скрипт для VPS ещё раз. Если уже выполнили вручную, отметьте это кнопкой «Скрипт уже выполнен».", "Masking was switched, but the VPS is still set up the old way: run the VPS script again. If you already ran it by hand, confirm that with the “Script already run” button."},
    {"Скрипт уже выполнен", "Script already run"},
    {"Версия формата %@ не поддерживается этим приложением", "Format version %@ is not supported by this application"},
    {"Пусто: в коде нет текста", "Empty: the code has no text"},
    {"Это не настройки Davazura и не конфигурация WireGuard", "These are neither Nimbrel settings nor a WireGuard configuration"},
    {"Адрес VPS должен быть IPv4, например 203.0.113.7", "The VPS address must be IPv4, for example 203.0.113.7"},
    {"Порт VPS: от 1 до 65535", "VPS port: from 1 to 65535"},
    {"Открытый ключ сервера не разбирается (44 символа base64)", "The server public key cannot be read (44 base64 characters)"},
    {"Закрытый ключ клиента не разбирается (44 символа base64)", "The client private key cannot be read (44 base64 characters)"},
    {"Общий ключ не разбирается (44 символа base64)", "The preshared key cannot be read (44 base64 characters)"},
    {"Адрес клиента в туннеле должен быть IPv4", "The client’s tunnel address must be IPv4"},
    {"DNS «%@» не IPv4", "DNS “%@” is not IPv4"},
    {"MTU: от 1280 до 1500", "MTU: from 1280 to 1500"},
    {"Маршрут «%@» не CIDR IPv4", "Route “%@” is not an IPv4 CIDR"},
    {"Сначала настройте сервер", "Set up the server first"},
    {"Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт", "Enter at least one address or network: otherwise nothing will go into the tunnel"},
    {"попытка %@", "attempt %@"},
    {"через %@ с", "in %@ s"},
    {"Подключений нет", "No connections"},
    {"Всё выключено", "Everything is off"},
    {"Подключено: %@ из %@", "Connected: %@ of %@"},
    {"Нет физической сети (Wi-Fi или Ethernet): подключения ждут сеть.", "No physical network (Wi-Fi or Ethernet): connections are waiting for a network."},
    {"Шлюз не принял логин или пароль. Исправьте профиль и включите подключение снова.", "The gateway did not accept the username or password. Fix the profile and turn the connection on again."},
    {"Сессия FortiGate не может выйти мимо другого VPN, переподключение это не починит. Выключите у того VPN режим «весь трафик» или сам VPN и включите подключение снова.", "The FortiGate session cannot get past another VPN, and reconnecting will not fix that. Turn off that VPN’s “all traffic” mode or the VPN itself, then turn the connection on again."},
    {"Шлюз ответил сертификатом, которому нет доверия. Откройте подключение, сверьте отпечаток в разделе «Сертификат шлюза» и, если он ваш, нажмите «Доверять этому сертификату».", "The gateway presented a certificate that is not trusted. Open the connection, compare the fingerprint under “Gateway certificate” and, if it is yours, click “Trust this certificate”."},
    {"Шлюз молчит", "Gateway is silent"},
    {"Открыть Private Relay", "Open Private Relay"},
    {"Система не находит внутреннее имя, хотя через туннель оно есть. Так бывает, когда запросы имён забирает iCloud Private Relay.", "The system cannot find an internal name that does exist through the tunnel. This happens when iCloud Private Relay takes over name queries."},
    {"Если откроется общий экран Apple ID, выберите iCloud → Private Relay и выключите его. Только для текущей сети: «Системные настройки → Сеть → Wi-Fi → Подробнее → выключить „Ограничение трекинга IP-адреса“». Vodevov эти переключатели сам не меняет.", "If the general Apple ID screen opens, choose iCloud → Private Relay and turn it off. For the current network only: “System Settings → Network → Wi-Fi → Details → turn off ‘Limit IP address tracking’”. Nimbrel does not change these switches itself."},
};

} // namespace nimbrel
