/*
 * Supplies the English for what the client says about its settings file, the helper, the keychain,
 * import, iCloud profiles and a gateway shared between devices. Each row pairs a Russian source
 * text with its English rendering. Nothing here runs by itself: merged() in EnglishTable.cpp walks
 * the rows and stores each English text under its Russian key. The key is therefore the only link
 * to the code that shows the phrase, and rewording a text there means changing the key here in the
 * same step.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// Keys match character for character, with punctuation, quotation marks and line breaks. Both
// sides of a row hold the same number of %@ in the same order, and nothing in a row tells which
// value a %@ stands for: the unreadable settings file row takes the reason first and the saved
// name second. Similar rows report different outcomes and must stay distinct. One says the file
// was set aside and work began with empty settings; the next says it could not be moved and won't
// be overwritten, so the user has to fix or delete it.
constinit const EnglishArea englishClient = {
    {"Помощник не ответил: %@", "The helper did not respond: %@"},
    {"Файл настроек не прочитался (%@). Он сохранён как «%@», Vodevov начал с пустых настроек.", "The settings file could not be read (%@). It was saved as “%@”, and Nimbrel started with empty settings."},
    {"Файл настроек не прочитался (%@) и не отложился. Vodevov не будет его перезаписывать: исправьте или удалите profiles.json и перезапустите Vodevov.", "The settings file could not be read (%@) and could not be set aside. Nimbrel will not overwrite it: fix or delete profiles.json and restart Nimbrel."},
    {"Помощник %@ говорит на другой версии протокола. Обновите помощника.", "Helper %@ speaks a different protocol version. Update the helper."},
    {"Помощник не принял настройки: %@", "The helper did not accept the settings: %@"},
    {"Помощник не принял пароли и ключи: %@", "The helper did not accept the passwords and keys: %@"},
    {"Помощник ответил не на тот запрос", "The helper replied to a different request"},
    {"Синхронизация через сайт недоступна в этой сборке", "Sync through the website is not available in this build"},
    {"Журнал не очищен: %@", "The log was not cleared: %@"},
    {"Связка ключей недоступна", "Keychain is unavailable"},
    {"Подключение уже удалено", "The connection has already been deleted"},
    {"Сертификат изменился, проверьте ещё раз", "The certificate has changed, check it again"},
    {"Помощник не прислал отпечаток: включите подключение ещё раз", "The helper did not send the fingerprint: turn the connection on again"},
    {"profiles.json нельзя перезаписывать", "profiles.json cannot be overwritten"},
    {"Не удалось записать profiles.json: %@", "Could not write profiles.json: %@"},
    {"Помощник не принял пароль или ключ: %@", "The helper did not accept the password or key: %@"},
    {"Сохранено, но помощник не принял настройки: %@", "Saved, but the helper did not accept the settings: %@"},
    {"Сохранено. Помощник сейчас не отвечает: настройки уйдут к нему, когда он появится.", "Saved. The helper is not responding right now: the settings will go to it when it appears."},
    {"Связка ключей не отдала пароли: без них файл был бы неполным.", "Keychain did not return the passwords: without them the file would be incomplete."},
    {"Файл не собрался: %@", "The file could not be built: %@"},
    {"Помощник не отвечает, а без него импорт не выключит подключения. Повторите, когда помощник заработает.", "The helper is not responding, and without it the import cannot turn connections off. Try again when the helper is running."},
    {"Помощник не принял файл, текущие настройки не изменились:\n%@", "The helper did not accept the file, current settings were not changed:\n%@"},
    {"Помощник не ответил, текущие настройки не изменились: %@", "The helper did not respond, current settings were not changed: %@"},
    {"Помощник не принял профиль из iCloud: %@", "The helper did not accept the profile from iCloud: %@"},
    {"Профиль из iCloud сохранён. Помощник сейчас не отвечает и получит его, когда появится.", "The profile from iCloud was saved. The helper is not responding right now and will receive it when it appears."},
    {"Связка ключей не отдала пароли и ключи: %@", "Keychain did not return the passwords and keys: %@"},
    {"Связка ключей не сохранила пароли и ключи: %@", "Keychain did not save the passwords and keys: %@"},
    {"это не JSON", "it is not JSON"},
    {"Шлюз «%@» занят", "Gateway “%@” is busy"},
    {"Шлюз переключается с «%@»", "The gateway is switching over from “%@”"},
    {"Шлюз переключается с другого устройства", "The gateway is switching over from another device"},
    {"Под этим логином шлюз пускает одно устройство, и сейчас подключено «%@». Если подключиться здесь, оно отключится. На сколько поставить его на паузу?", "The gateway allows only one device with this login, and “%@” is connected now. If you connect here, it will be disconnected. How long should it be paused?"},
    {"Сайт Davazura не ответил, шлюз подключается без договорённости с другими устройствами: %@", "The Nimbrel website did not respond, so the gateway is connecting without coordinating with your other devices: %@"},
};

} // namespace nimbrel
