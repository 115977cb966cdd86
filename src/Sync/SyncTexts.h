/*
 * Holds the wording that the user sees about sync, one struct for each transport and a third that
 * chooses between them. The texts are functions and not constants, so tr runs at each call. The
 * status line has a single entry point, ICloudSyncText::line, which borrows the server's texts for
 * the phases that belong to the web service. Several texts promise what is shared and what stays
 * local, so they have to change together with the records that are written.
 */
#pragma once

#include "Localization/L10n.h"
#include "Sync/SyncStatus.h"

namespace nimbrel {

/// The status line, and the wording of sync through iCloud Drive.
struct ICloudSyncText {
    // Serves both transports, though it stands in the iCloud struct: Offline, NeedsKey and
    // WrongKey are worded by ServerSyncText.
    static std::string line(const SyncPhase& phase, Date now, const TimeZone& zone);
    // The current time only chooses the wording: today, this year or an earlier year.
    static std::string agreed(Date time, Date now, const TimeZone& zone);

    static std::string toggle() { return tr("Синхронизировать профили через iCloud"); }
    // Must agree with the records: they write the password and the preshared key, while
    // SyncExitRecord::cleaned removes the tunnel address and the private key.
    static std::string toggleDetail() {
        return tr(
            "Пароли внутренних подключений и общий ключ выхода записываются в файл iCloud Drive. Они доступны на "
            "устройствах этого Apple ID, в том числе в приложении «Файлы» на iPhone. Адрес в туннеле и приватный ключ "
            "у каждого Mac свои и остаются на нём. Включённые туннели, регламент и журналы тоже свои.");
    }
    static std::string profileToggle() { return tr("Синхронизировать через iCloud"); }
    static std::string profileOn() { return tr("Тот же профиль на других Mac с Vodevovом."); }
    // Leaving sync is marked by the same kind of tombstone as a deletion, hence the warning that
    // the other computers lose the profile.
    static std::string profileOff() { return tr("Только этот Mac. На других Mac профиль будет удалён."); }
    static std::string exitStaysLocal() {
        return tr("Адрес этого Mac в туннеле и его приватный ключ остаются на этом компьютере.");
    }
    /// For a synced exit that has no private key on this computer yet.
    static std::string exitNeedsVPS() {
        // This is a normal state and no failure: exits are written without their private key, so
        // each computer needs one of its own.
        return tr(
            "Этот Mac ещё не добавлен на VPS. Vodevov сам создаст ключ и выберет свободный адрес в туннеле: нужен "
            "только пароль root от сервера.");
    }
    /// For a running profile that sync has changed.
    static std::string staleTunnel() {
        return tr("Профиль изменён на другом Mac. Туннель работает по старым настройкам, пока его не переподключить.");
    }
    // For a sync document that the user tries to import by hand.
    static std::string importRefusal() {
        return tr(
            "Это файл синхронизации iCloud. Он подхватывается сам, когда на вкладке «Настройки» включена "
            "синхронизация.");
    }
    static std::string driveOff() { return tr("iCloud Drive выключен. Включите его в Системных настройках Apple ID."); }
    static std::string downloading() { return tr("Файл ещё скачивается"); }
    // The promise to leave the file alone holds because blockingPhase stops the merge, which then
    // returns no document to write.
    static std::string unreadable() { return tr("Файл синхронизации не разобрался и оставлен как есть"); }
    // Used by the status line and by markWaiting, so it covers both an upload still to come and
    // one that failed.
    static std::string waiting() { return tr("Ждёт выгрузки"); }
    static std::string syncedHelp() { return tr("Синхронизирован через iCloud"); }
    static std::string pendingHelp() { return tr("Ещё не выгружен в iCloud"); }
    // Shown for the web service too, so it must not name iCloud.
    static std::string blockedHelp() { return tr("Синхронизация не проходит"); }
};

/// The wording of sync through the web service.
struct ServerSyncText {
    // The reason may be blank or end in full stops; the result is a whole sentence either way.
    static std::string offline(std::string_view reason);

    static std::string pickerTitle() { return tr("Синхронизация профилей"); }
    // A product name, the same in every language, so it does not go through tr.
    static std::string modeICloud() { return "iCloud Drive"; }
    static std::string modeServer() { return tr("Сайт Davazura"); }
    static std::string modeOff() { return tr("Выключена"); }
    // The sync document holds its secrets in the clear, so the encryption promised here has to
    // take place before the upload.
    static std::string serverDetail() {
        return tr(
            "Данные шифруются на этом компьютере и хранятся в вашем аккаунте на сайте Davazura. Сайт не может их "
            "прочитать: ключ есть только на ваших устройствах. Пароли внутренних подключений и общий ключ выхода "
            "синхронизируются, адрес в туннеле и приватный ключ у каждого компьютера свои.");
    }
    // This text and the next two have the same names as in ICloudSyncText, so that SyncTexts can
    // swap them. They speak of computers where the iCloud ones speak of Macs.
    static std::string profileToggle() { return tr("Синхронизировать через сайт Davazura"); }
    static std::string profileOn() { return tr("Тот же профиль на других компьютерах с Vodevovом."); }
    static std::string profileOff() { return tr("Только этот компьютер. На других компьютерах профиль будет удалён."); }
    static std::string showCode() { return tr("Показать код восстановления…"); }
    static std::string enterCode() { return tr("Ввести код восстановления…"); }
    static std::string deleteData() { return tr("Удалить данные на сайте…"); }
    static std::string deleteConfirm() { return tr("Удалить данные синхронизации на сайте?"); }
    // Deleting affects the site's copy and the switch, not the local profiles, and the user has to
    // learn this before confirming.
    static std::string deleteDetail() {
        return tr(
            "Профили на этом компьютере останутся, синхронизация выключится. Чтобы включить её снова, понадобится "
            "новая выгрузка.");
    }
    static std::string codeTitle() { return tr("Код восстановления"); }
    // The loss is final because the site holds no key, so the text must say so while the code is
    // on the screen.
    static std::string codeDetail() {
        return tr(
            "Запишите его: он нужен, чтобы подключить другой компьютер. Если потерять ключ на всех устройствах и код, "
            "данные на сайте не расшифровать.");
    }
    static std::string codePrompt() { return tr("Введите код восстановления с другого компьютера"); }
    static std::string connect() { return tr("Подключить"); }
    static std::string copy() { return tr("Скопировать"); }
    static std::string done() { return tr("Готово"); }
    static std::string cancel() { return tr("Отмена"); }
    // For a device that has no key yet; wrongKey is for one whose key does not fit the data. Both
    // phases hold the merge back.
    static std::string needsKey() {
        return tr("На сайте есть данные. Введите код восстановления с другого устройства");
    }
    static std::string wrongKey() {
        return tr("Ключ этого устройства не подходит к данным на сайте. Введите код восстановления ещё раз");
    }
    // Erased is a file state but not a phase, so the status line has no case for it and this text
    // must be shown separately.
    static std::string erasedElsewhere() {
        return tr(
            "Данные синхронизации на сайте удалены с другого устройства или в кабинете. Синхронизация на этом "
            "компьютере выключена, профили остались. Включите её снова, чтобы выгрузить их.");
    }
    static std::string syncedHelp() { return tr("Синхронизирован через сайт Davazura"); }
    static std::string pendingHelp() { return tr("Ещё не выгружен на сайт Davazura"); }
};

/// The wording of the per-profile switch for the chosen transport.
struct SyncTexts {
    // Set by whoever creates the struct, which is still an aggregate despite its private function,
    // as in SyncTexts{kind}.
    SyncTransportKind transport;

    std::string profileToggle() const {
        return isServer() ? ServerSyncText::profileToggle() : ICloudSyncText::profileToggle();
    }
    std::string profileOn() const { return isServer() ? ServerSyncText::profileOn() : ICloudSyncText::profileOn(); }
    std::string profileOff() const { return isServer() ? ServerSyncText::profileOff() : ICloudSyncText::profileOff(); }

private:
    // Whatever is not the server gets the iCloud wording, the same rule as for badges.
    bool isServer() const { return transport == SyncTransportKind::server; }
};

} // namespace nimbrel
