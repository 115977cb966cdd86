#include "Models/PlatformTexts.h"

#include "Localization/L10n.h"

namespace nimbrel {

std::string PlatformTexts::helperNoAnswer(std::string_view detail) const {
    return isMac() ? tr("Помощник не ответил: %@", detail) : tr("Служба не ответила: %@", detail);
}

std::string PlatformTexts::helperWrongReply() const {
    return isMac() ? tr("Помощник ответил не на тот запрос") : tr("Служба ответила не на тот запрос");
}

std::string PlatformTexts::helperIncompatible(std::string_view version) const {
    return isMac() ? tr("Помощник %@ говорит на другой версии протокола. Обновите помощника.", version)
                   : tr("Служба Davazura %@ говорит на другой версии протокола. Обновите Vodevov.", version);
}

std::string PlatformTexts::helperRejectedConfiguration(std::string_view detail) const {
    return isMac() ? tr("Помощник не принял настройки: %@", detail) : tr("Служба не приняла настройки: %@", detail);
}

std::string PlatformTexts::helperRejectedSecrets(std::string_view detail) const {
    return isMac() ? tr("Помощник не принял пароли и ключи: %@", detail)
                   : tr("Служба не приняла пароли и ключи: %@", detail);
}

std::string PlatformTexts::keychainUnavailable() const {
    return isMac() ? tr("Связка ключей недоступна") : tr("Хранилище секретов недоступно");
}

std::string PlatformTexts::helperNoFingerprint() const {
    return isMac() ? tr("Помощник не прислал отпечаток: включите подключение ещё раз")
                   : tr("Служба не прислала отпечаток: включите подключение ещё раз");
}

std::string PlatformTexts::helperRejectedSecret(std::string_view detail) const {
    return isMac() ? tr("Помощник не принял пароль или ключ: %@", detail)
                   : tr("Служба не приняла пароль или ключ: %@", detail);
}

std::string PlatformTexts::savedButRejected(std::string_view detail) const {
    return isMac() ? tr("Сохранено, но помощник не принял настройки: %@", detail)
                   : tr("Сохранено, но служба не приняла настройки: %@", detail);
}

std::string PlatformTexts::savedHelperSilent() const {
    return isMac() ? tr("Сохранено. Помощник сейчас не отвечает: настройки уйдут к нему, когда он появится.")
                   : tr("Сохранено. Служба сейчас не отвечает: настройки уйдут к ней, когда она появится.");
}

std::string PlatformTexts::exportIncomplete() const {
    return isMac() ? tr("Связка ключей не отдала пароли: без них файл был бы неполным.")
                   : tr("Хранилище секретов не отдало пароли: без них файл был бы неполным.");
}

std::string PlatformTexts::importHelperDown() const {
    return isMac() ? tr("Помощник не отвечает, а без него импорт не выключит подключения. Повторите, когда помощник "
                        "заработает.")
                   : tr("Служба не отвечает, а без неё импорт не выключит подключения. Повторите, когда служба "
                        "заработает.");
}

std::string PlatformTexts::importRejected(std::string_view detail) const {
    return isMac() ? tr("Помощник не принял файл, текущие настройки не изменились:\n%@", detail)
                   : tr("Служба не приняла файл, текущие настройки не изменились:\n%@", detail);
}

std::string PlatformTexts::importNoAnswer(std::string_view detail) const {
    return isMac() ? tr("Помощник не ответил, текущие настройки не изменились: %@", detail)
                   : tr("Служба не ответила, текущие настройки не изменились: %@", detail);
}

std::string PlatformTexts::importAcceptedBut() const {
    return isMac() ? tr("Помощник принял настройки, но:\n") : tr("Служба приняла настройки, но:\n");
}

std::string PlatformTexts::secretsReadFailed(std::string_view detail) const {
    return isMac() ? tr("Связка ключей не отдала пароли и ключи: %@", detail)
                   : tr("Хранилище секретов не отдало пароли и ключи: %@", detail);
}

std::string PlatformTexts::secretsWriteFailed(std::string_view detail) const {
    return isMac() ? tr("Связка ключей не сохранила пароли и ключи: %@", detail)
                   : tr("Хранилище секретов не сохранило пароли и ключи: %@", detail);
}

std::string PlatformTexts::exitKeysUnavailable() const {
    return isMac() ? tr("Связка ключей не отдала ключи этого выхода")
                   : tr("Хранилище секретов не отдало ключи этого выхода");
}

std::string PlatformTexts::missingPasswordDetail() const {
    return isMac()
               ? tr("У помощника нет пароля этого подключения. Откройте меню Davazura: пароль придёт из Связки ключей.")
               : tr("У службы пока нет пароля этого подключения: он придёт из хранилища секретов, когда оно станет "
                    "доступно.");
}

PlatformTexts::Record PlatformTexts::missingPasswordRecord() const {
    if (isMac()) return {tr("у помощника нет пароля"), tr("ждём пароль из Связки ключей")};
    return {tr("у службы нет пароля"), tr("ждём пароль из хранилища секретов")};
}

std::string PlatformTexts::missingKeyDetail() const {
    return isMac() ? tr("У помощника нет ключа этого выхода. Откройте меню Davazura: ключ придёт из Связки ключей. "
                        "Если выход пришёл с другого Mac, откройте его настройки и добавьте этот Mac на VPS.")
                   : tr("У службы пока нет ключа этого выхода: он придёт из хранилища секретов, когда оно станет "
                        "доступно.");
}

PlatformTexts::Record PlatformTexts::missingKeyRecord() const {
    if (isMac()) return {tr("у помощника нет приватного ключа"), tr("ждём ключ из Связки ключей")};
    return {tr("у службы нет приватного ключа"), tr("ждём ключ из хранилища секретов")};
}

std::string PlatformTexts::helperDidNotStart(std::string_view problem) const {
    return isMac() ? tr("Помощник не запустил openfortivpn. Исправьте подключение в настройках Davazura: %@", problem)
                   : tr("Служба не запустила openfortivpn. Исправьте подключение в настройках Davazura: %@", problem);
}

std::string PlatformTexts::serviceCheckName() const {
    return isMac() ? tr("Помощник") : tr("Служба");
}

std::string PlatformTexts::ownComputerAddress() const {
    return isMac() ? tr("адрес самого Mac") : tr("адрес самого компьютера");
}

std::string PlatformTexts::sessionAddressChanged(std::string_view opened, std::string_view now,
                                                 std::string_view interface) const {
    return isMac() ? tr("сессия FortiGate открыта с %@, а у Mac теперь %@ (%@)", opened, now, interface)
                   : tr("сессия FortiGate открыта с %@, а у компьютера теперь %@ (%@)", opened, now, interface);
}

std::string PlatformTexts::exitTunnelPlaceholder() const {
    return isMac() ? tr("utun выхода") : tr("интерфейс выхода");
}

std::string PlatformTexts::routeLookupFailed() const {
    if (isMac()) return tr("route get не ответил");
    // The Linux helper asks the kernel itself, over netlink, and runs no tool for it.
    if (flavor == Flavor::linux) return tr("ядро не назвало маршрут");
    return tr("ip route get не ответил");
}

std::string PlatformTexts::serverScriptRerunNote() const {
    if (isMac()) return tr("# Повторный запуск дописывает этот Mac и не удаляет остальные peer.");
    if (flavor == Flavor::iOS) return tr("# Повторный запуск дописывает этот телефон и не удаляет остальные peer.");
    return tr("# Повторный запуск дописывает этот компьютер и не удаляет остальные peer.");
}

std::string PlatformTexts::serverScriptTunnelAddressNote() const {
    if (isMac()) return tr("# Адрес этого Mac в туннеле скрипт выбирает сам: свободный в подсети сервера.");
    if (flavor == Flavor::iOS)
        return tr("# Адрес этого телефона в туннеле скрипт выбирает сам: свободный в подсети сервера.");
    return tr("# Адрес этого компьютера в туннеле скрипт выбирает сам: свободный в подсети сервера.");
}

std::string PlatformTexts::serverScriptTunnelLabel() const {
    if (isMac()) return tr("Адрес этого Mac в туннеле (впишите в Vodevov, если он не подставился сам):");
    if (flavor == Flavor::iOS)
        return tr("Адрес этого телефона в туннеле (впишите в Vodevov, если он не подставился сам):");
    return tr("Адрес этого компьютера в туннеле (впишите в Vodevov, если он не подставился сам):");
}

std::string PlatformTexts::exitNeedsVPS() const {
    return isMac() ? tr("Этот Mac ещё не добавлен на VPS. Vodevov сам создаст ключ и выберет свободный адрес в "
                        "туннеле: нужен только пароль root от сервера.")
                   : tr("Этот компьютер ещё не добавлен на VPS. Vodevov сам создаст ключ и выберет свободный адрес в "
                        "туннеле: нужен только пароль root от сервера.");
}

std::string PlatformTexts::exitMaskHint() const {
    return tr(
        "Пакеты на проводе не похожи на WireGuard, и операторы их не обрывают. Без маскировки быстрее. После "
        "переключения выполните скрипт для VPS: он переведёт сервер в новый режим.");
}

} // namespace nimbrel
