/*
 * Words each connection status in the current language and sorts the statuses into groups.
 * Terminal failures and active statuses do not overlap; disconnected and paused belong to neither
 * group, so the negation of one test does not imply the other.
 */
#include "Models/ConnectionStatus.h"

#include "Localization/L10n.h"

namespace nimbrel {

using enum ConnectionStatus;

std::string title(ConnectionStatus status) {
    switch (status) {
        case disconnected: return tr("Отключено");
        case connecting: return tr("Подключение");
        case connected: return tr("Подключено");
        case reconnecting: return tr("Переподключение");
        case authFailed: return tr("Ошибка входа");
        case foreignVPNConflict: return tr("Конфликт с чужим VPN");
        case certificateUntrusted: return tr("Сертификат не принят");
        case paused: return tr("Пауза");
    }
    // Reached only by a value outside the enum, which gets an empty title.
    return {};
}

bool isTerminalFailure(ConnectionStatus status) {
    return status == authFailed || status == foreignVPNConflict || status == certificateUntrusted;
}

bool isActive(ConnectionStatus status) {
    return status == connecting || status == connected || status == reconnecting;
}

} // namespace nimbrel
