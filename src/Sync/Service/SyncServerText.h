/*
 * Gives the localized sentences that SyncServerError, the sync states and the setup outcomes
 * carry, looked up through tr at each call.
 */
#pragma once

#include "Localization/L10n.h"

namespace nimbrel {

/// Why talking to the web service failed.
struct SyncServerText {
    static std::string notSignedIn() {
        return tr("Синхронизация хранится в вашем аккаунте на сайте: войдите в аккаунт");
    }
    static std::string unparsedReply() { return tr("Ответ сайта не разобрался"); }
    static std::string conflict() { return tr("Данные на сайте изменились во время записи, сверка будет повторена"); }
    // The 1 MiB in the text repeats SyncHTTPTransport::maximumCiphertext, so the two have to
    // change together.
    static std::string tooLarge() { return tr("Данные синхронизации больше допустимого размера на сайте (1 МиБ)"); }
    static std::string rateLimited() { return tr("Слишком много запросов к сайту, синхронизация подождёт"); }
    static std::string noKey() { return tr("На этом устройстве нет ключа синхронизации"); }
    static std::string wrongCode() { return tr("Код восстановления не подходит к данным на сайте"); }
    // Serves both read, inside Offline, and accept, inside Failed.
    static std::string unsupportedVersion() {
        return tr("Данные на сайте записаны более новым Vodevovом: обновите приложение");
    }
};

} // namespace nimbrel
