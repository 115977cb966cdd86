/*
 * Judges a self-update by the path of the application and by the build numbers. build reads a
 * number from text, and the refusal functions give a translated reason, or nothing when the update
 * may go on.
 */
#include "IPC/HelperSelfUpdate.h"

#include "Base/Collections.h"
#include "Localization/L10n.h"

namespace nimbrel::HelperSelfUpdate {
namespace {

bool isBundlePath(std::string_view path) {
    // The system would read a path only up to a NUL, and so see another one than was judged here.
    if (!path.starts_with('/') || contains(path, '\n') || contains(path, '\0')) return false;
    // Empty parts are dropped, so "/Applications/A.app/" passes in spite of its last slash. Only a
    // whole ".." component is refused; "a..b" is an ordinary name.
    auto components = Text::splitNonEmpty(path, '/');
    return !components.empty() && components.back().ends_with(".app") && !contains(components, "..");
}

} // namespace

std::optional<std::string> refusal(std::string_view appPath) {
    if (isBundlePath(appPath)) return std::nullopt;
    return tr("Неверный путь к приложению: %@", appPath);
}

std::optional<std::string> refusal(std::optional<std::int64_t> newBuild, std::optional<std::int64_t> installedBuild) {
    if (!newBuild) return tr("В приложении нет номера сборки (CFBundleVersion)");
    // With 43 installed, 43 and 44 pass and 42 is refused.
    if (!installedBuild || *newBuild >= *installedBuild) return std::nullopt;
    return tr("Это более старая сборка Davazura (%@), чем у помощника (%@): нужна установка с паролем", *newBuild,
              *installedBuild);
}

std::optional<std::int64_t> build(const std::optional<std::string>& text) {
    return text ? Text::parseInteger(Text::trimWhitespace(*text)) : std::nullopt;
}

} // namespace nimbrel::HelperSelfUpdate
