/*
 * Turns a refused import into the text that the user reads. Each alternative of the variant has
 * its own lambda in description, so a new alternative needs one too. A missing version and a long
 * list of problems are dealt with in helpers.
 */
#include "Settings/SettingsDocumentError.h"

#include "Base/Collections.h"
#include "Base/Match.h"
#include "Localization/L10n.h"
#include "Settings/SettingsDocument.h"

namespace nimbrel {
namespace {

constexpr std::size_t problemsShown = 8;

std::string versionText(const SettingsError::UnsupportedVersion& error) {
    if (!error.version) return tr("В файле нет номера версии.");
    // The range comes from the constants that headerFault checks, so the message and the check
    // cannot drift apart.
    return tr("Версия файла %@ не поддерживается. Vodevov читает версии %@–%@.", *error.version,
              SettingsDocument::oldestVersion, SettingsDocument::version);
}

std::string problemsText(const SettingsError::Invalid& error) {
    auto lines = mapped(error.problems, [](const std::string& problem) { return "• " + problem; });
    std::string tail;
    // Of 11 problems the first 8 are shown and the tail counts 3. The tail is made before the
    // resize, after which the difference would be 0.
    if (lines.size() > problemsShown) {
        tail = tr("\n…и ещё %@", lines.size() - problemsShown);
        lines.resize(problemsShown);
    }
    return tr("В файле ошибки, настройки не заменены:\n%@%@", Text::join(lines, "\n"), tail);
}

} // namespace

std::string description(const SettingsDocumentError& error) {
    using namespace SettingsError;
    return match(
        error, [](const UnsupportedVersion& refusal) { return versionText(refusal); },
        [](const Malformed& refusal) { return tr("Файл повреждён: %@.", refusal.fault); },
        [](const Invalid& refusal) { return problemsText(refusal); },
        [](NotJSON) { return tr("Файл повреждён: это не JSON-объект."); },
        [](WrongFormat) {
            return tr("Это не файл настроек Davazura: нет поля «format»: «%@».", SettingsDocument::format);
        },
        [](ICloudSyncFile) {
            return tr(
                "Это файл синхронизации iCloud. Он подхватывается сам, когда на вкладке «Настройки» включена "
                "синхронизация.");
        });
}

} // namespace nimbrel
