/*
 * Gives the English for the exchange between the application and its background service, and for
 * installing the helper. The rows cover reply times, frames that cannot be accepted, reasons why
 * an installation stopped, and connections that were refused, closed or left without an answer.
 * Several describe neighbouring causes with different remedies, such as a service that isn't
 * running, one that denies access and one that is overloaded, so their wording must not be merged.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// Placeholders differ in style, and each row keeps the style of its key: the two rows about a file
// absent from the app or changed after its check use $1, the first row has %%.1f with its doubled
// percent, and the others with values use %@. The older-build row takes the build being installed
// first and the helper's second: 120 and 130 give "(120) than the helper's (130)". The row that
// opens with a colon is the tail of another message. Commands, the group name and CFBundleVersion
// stay as they are, because the user must type or find them exactly.
constinit const EnglishArea englishIPC = {
    {"%%.1f мс", "%%.1f ms"},
    {"%@ мс", "%@ ms"},
    {"нет ответа", "no reply"},
    {"Установка не удалась", "The installation failed"},
    {"строка длиннее %@ байт", "the line is longer than %@ bytes"},
    {"кадр не разобран: нужен JSON-объект с номером id", "the frame could not be read: a JSON object with a number in id is required"},
    {"версия конверта %@ не поддерживается: служба понимает %@", "envelope version %@ is not supported: the service understands %@"},
    {"в кадре нет запроса", "the frame holds no request"},
    {"Служба Davazura останавливается: повторите через несколько секунд", "The Nimbrel service is stopping: try again in a few seconds"},
    {"Служба Davazura занята: слишком много запросов сразу", "The Nimbrel service is busy: too many requests at once"},
    {"Недопустимое имя файла помощника: %@", "Invalid helper file name: %@"},
    {"Неверная контрольная сумма файла %@", "Invalid checksum of the file %@"},
    {"Не задано требование к подписи приложения", "No signing requirement is given for the app"},
    {"Неверный путь к приложению: %@", "Wrong app path: %@"},
    {"В приложении нет файла $1. Соберите проект заново (README, раздел «Сборка»).", "The app has no file $1. Build the project again (README, section “Building”)."},
    {"Файл $1 изменился после проверки. Установка прервана.", "The file $1 changed after it was checked. The installation was stopped."},
    {"Не удалось скопировать приложение. Установка прервана.", "Could not copy the app. The installation was stopped."},
    {"Подпись приложения не прошла проверку: файлы изменились после запроса пароля. Установка прервана.", "The app’s signature failed the check: its files changed after the password was requested. The installation was stopped."},
    {"launchd не запустил помощника. Проверьте «Системные настройки → Основные → Объекты входа и расширения»: Vodevovу должна быть разрешена работа в фоне.", "launchd did not start the helper. Check “System Settings → General → Login Items & Extensions”: Nimbrel must be allowed to run in the background."},
    {"В приложении нет номера сборки (CFBundleVersion)", "The app has no build number (CFBundleVersion)"},
    {"Это более старая сборка Davazura (%@), чем у помощника (%@): нужна установка с паролем", "This is an older Nimbrel build (%@) than the helper’s (%@): installation with a password is required"},
    {"служба не ответила за %@ с", "the service did not answer within %@ s"},
    {"служба Davazura закрыла соединение", "the Nimbrel service closed the connection"},
    {"соединение со службой закрыто", "the connection to the service was closed"},
    {"служба Davazura перезапустилась или закрыла соединение", "the Nimbrel service restarted or closed the connection"},
    {"служба Davazura ответила непонятно: обновите Vodevov", "the Nimbrel service gave an answer that could not be read: update Nimbrel"},
    {": добавьте пользователя в группу nimbrel и войдите заново", ": add the user to the nimbrel group and log in again"},
    {"служба Davazura не принимает соединения (перегружена или зависла): sudo systemctl restart nimbrel-daemon", "the Nimbrel service accepts no connections (it is overloaded or hung): sudo systemctl restart nimbrel-daemon"},
    {"не удалось подключиться к службе Davazura: %@", "could not connect to the Nimbrel service: %@"},
    {"служба Davazura не запущена", "the Nimbrel service is not running"},
    {"нет доступа к службе Davazura", "no access to the Nimbrel service"},
};

} // namespace nimbrel
