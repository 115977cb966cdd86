/*
 * Turns a watchdog check or a recovery action into a phrase in the current language. The wording
 * depends on the platform flavor and, for titles and failures, on whether the profile is an exit.
 * The methods are plain lookups that read nothing but the flavor and their arguments, so they can
 * be called in any order. The three that take a check list the same set of checks, so a new one
 * needs a case in each of them.
 */
#include "Localization/L10n.h"
#include "Models/PlatformTexts.h"

namespace nimbrel {

using enum CheckKind;

// The profile kind changes the title of the process, session, interface and server route checks;
// the other titles ignore it.
std::string PlatformTexts::checkTitle(CheckKind check, ProfileKind kind) const {
    bool isExit = kind == ProfileKind::exit;
    switch (check) {
        case process:
            if (!isExit) return tr("Процесс openfortivpn");
            // Past the line above the profile is an exit. Windows gets the service wording, while
            // Linux and iOS share the last title, that of a kernel tunnel.
            if (isMac()) return tr("Процесс wireguard-go");
            return flavor == Flavor::windows ? tr("Служба туннеля WireGuard") : tr("Туннель WireGuard в ядре");
        case session: return isExit ? tr("Рукопожатие WireGuard") : tr("Туннель поднялся");
        case tunnelInterface:
            if (!isExit) return tr("Интерфейс ppp");
            // Every flavor except macOS gets the fixed interface name, Windows and iOS included.
            return isMac() ? tr("Интерфейс utun") : tr("Интерфейс nimbrel-wg");
        case serverRoute: return isExit ? tr("Маршрут до сервера WireGuard") : tr("Маршрут до шлюза FortiGate");
        case directRoutes: return tr("Прямые адреса выхода");
        case exitDNS: return tr("Локальный DNS выхода");
        case profileRoutes: return tr("Маршруты IP профиля");
        case resolverFiles: return isMac() ? tr("Файлы resolver") : tr("Настройки DNS доменов");
        case dnsRefresh: return tr("Адреса доменов");
        case tunnelTraffic: return tr("Пакеты от шлюза");
        case tcpProbe: return tr("TCP-проверка");
        case blackhole: return tr("Чёрная дыра");
        case authFailure: return tr("Неверный пароль");
    }
    // The switch has no default, so a compiler can warn about an unhandled check. A value outside
    // the cases ends here with an empty text.
    return {};
}

// Here the kind matters just for the process and session checks.
std::string PlatformTexts::checkFailure(CheckKind check, ProfileKind kind) const {
    bool isExit = kind == ProfileKind::exit;
    switch (check) {
        case process:
            // On macOS an exit shares the process wording with the other profiles. Elsewhere the
            // text for an exit speaks of a missing Windows service or of a missing interface.
            if (isMac() || !isExit) return tr("процесса нет, пока профиль должен быть включён");
            return flavor == Flavor::windows ? tr("службы туннеля WireGuard нет, пока выход должен быть включён")
                                             : tr("интерфейса WireGuard нет, пока выход должен быть включён");
        case session:
            // The limits, 3 minutes and 45 seconds, are part of the literals and not read from a
            // setting, so a changed limit has to be changed in the text too.
            return isExit ? tr("рукопожатия не было дольше 3 минут")
                          : tr("туннель не поднялся за 45 секунд после старта");
        case tunnelInterface: return tr("интерфейса нет или он без адреса");
        case serverRoute: return tr("/32 до сервера смотрит не в физический интерфейс");
        case directRoutes:
            return isMac() ? tr("адрес из списка «прямо в интернет» смотрит не в физический интерфейс или пропал его "
                                "resolver")
                           : tr("адрес из списка «прямо в интернет» смотрит не в физический интерфейс или пропал его "
                                "DNS домена");
        case exitDNS:
            return isMac() ? tr("ретранслятор на 127.0.0.1 не отвечает, а Mac смотрит в него")
                           : tr("ретранслятор на 127.0.0.1 не отвечает, а система смотрит в него");
        case profileRoutes: return tr("маршрут адреса смотрит не в наш туннель");
        case resolverFiles:
            return isMac() ? tr("файла нет или в нём другой DNS")
                           : tr("настройки DNS на интерфейсе туннеля пропали или в них другой DNS");
        case dnsRefresh: return tr("имя не резолвится или сменился A-адрес");
        case tunnelTraffic: return tr("после автоматического переподключения от шлюза не пришло ни одного пакета");
        case tcpProbe: return tr("нет TCP-соединения с адресом за 3 секунды");
        case blackhole: return tr("профиль включён, а туннель не подключён");
        case authFailure: return tr("шлюз не принял логин или пароль");
    }
    return {};
}

// Takes no profile kind, so each phrase has to fit both exits and other profiles.
std::string PlatformTexts::checkAction(CheckKind check) const {
    switch (check) {
        // These four checks have no repair of their own in the text: the phrase points to the
        // recovery action, which recoveryDetails explains.
        case process:
        case session:
        case tunnelInterface:
        case tcpProbe: return tr("действие восстановления");
        case serverRoute: return tr("вернуть обходной маршрут, без переподключения");
        case directRoutes:
            return isMac() ? tr("вернуть маршрут и resolver, без переподключения")
                           : tr("вернуть маршрут и DNS домена, без переподключения");
        // The phrase states an order: restart the relay first, and go back to direct DNS if that
        // does not help.
        case exitDNS: return tr("перезапустить ретранслятор, если не помогло — вернуть прямой DNS выхода");
        case profileRoutes: return tr("вернуть маршруты; при чужом полном VPN — «конфликт», без цикла");
        case resolverFiles: return isMac() ? tr("записать заново") : tr("записать настройки DNS заново");
        case dnsRefresh: return tr("обновить /32; DNS молчит два периода — восстановление");
        case tunnelTraffic:
            // The bound of two restarts for one drop is spelled out in the text, as the two silent
            // periods are above.
            return tr("жёсткий перезапуск с паузой, не больше двух раз за обрыв; в меню — «шлюз молчит»");
        case blackhole: return tr("reject-маршрут на адреса профиля на время простоя");
        case authFailure: return tr("не переподключаться, статус «ошибка входа»");
    }
    return {};
}

std::string PlatformTexts::recoveryDetails(RecoveryAction action) const {
    switch (action) {
        case RecoveryAction::routesOnly:
            return isMac() ? tr("Вернуть обход, маршруты и resolver. Процесс не трогать.")
                           : tr("Вернуть обход, маршруты и DNS доменов. Процесс не трогать.");
        case RecoveryAction::soft:
            // Without a profile kind to choose by, one phrase covers both cases: WireGuard is
            // configured again in place, while FortiGate gets the hard action instead.
            return tr(
                "Выход WireGuard: настроить заново без перезапуска. FortiGate мягкого переподключения не знает: там "
                "это жёсткое.");
        case RecoveryAction::hard: return tr("Остановить процесс и запустить снова.");
    }
    return {};
}

} // namespace nimbrel
