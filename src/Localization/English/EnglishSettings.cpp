/*
 * Gives the English for a settings file that is damaged, of another kind or version, or full of
 * errors.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// The version row takes the file's version, then the lowest and highest that can be read. The
// "more" row brings its own line break, so it can directly follow a list.
constinit const EnglishArea englishSettings = {
    {"%@ %@ «Прямо в интернет»", "%@ %@ “Direct to the Internet”"},
    {"В файле нет номера версии.", "The file has no version number."},
    {"Версия файла %@ не поддерживается. Vodevov читает версии %@–%@.", "File version %@ is not supported. Nimbrel reads versions %@–%@."},
    {"\n…и ещё %@", "\n…and %@ more"},
    {"В файле ошибки, настройки не заменены:\n%@%@", "The file has errors, settings were not replaced:\n%@%@"},
    {"Файл повреждён: %@.", "The file is damaged: %@."},
    {"Файл повреждён: это не JSON-объект.", "The file is damaged: it is not a JSON object."},
    {"Это не файл настроек Davazura: нет поля «format»: «%@».", "This is not a Nimbrel settings file: no “format” field: “%@”."},
};

} // namespace nimbrel
