/*
 * Composes the shell scripts that install and uninstall the helper. installScript checks the
 * package and then joins its pieces in a fixed order: shell functions and directories, the
 * optional check of the bundle, staging under ".new" names, and the switch to the new files. The
 * pieces share shell variables such as src, support, bin and stage, which preparation sets and
 * later pieces read, so none of them works alone. uninstallScript is a single text that shares
 * nothing with these.
 */
#include <fmt/format.h>

#include "Base/Bytes.h"
#include "IPC/HelperInstallation.h"
#include "Localization/L10n.h"

namespace nimbrel::HelperInstallation {
namespace {

using namespace fmt::literals;

std::string describe(ScriptError::Kind kind, const std::string& subject) {
    switch (kind) {
        case ScriptError::Kind::badBinaryName: return tr("Недопустимое имя файла помощника: %@", subject);
        case ScriptError::Kind::badChecksum: return tr("Неверная контрольная сумма файла %@", subject);
        case ScriptError::Kind::emptyRequirement: return tr("Не задано требование к подписи приложения");
        case ScriptError::Kind::badAppPath: return tr("Неверный путь к приложению: %@", subject);
    }
    return subject;
}

// Leaves out slashes, spaces, quotes and dollar signs, so a name stays one shell word and cannot
// lead into another directory.
bool isNameCharacter(char32_t c) {
    return (c < 0x80 && Text::isLetter(c)) || Text::isASCIIDigit(c) || c == '.' || c == '_' || c == '-';
}

// Upper-case digits are refused because the script compares the text with the output of shasum,
// which is lower-case.
bool isChecksum(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == text.npos;
}

/// Names and checksums stand in the script unquoted.
void check(const Package& package) {
    using Kind = ScriptError::Kind;
    for (const auto& [name, sha256] : package.binaries) {
        // A leading dot would also clash with the staged copies, which are named like ".wg.new".
        if (name.empty() || name.starts_with('.') || !Text::consistsOf(name, isNameCharacter)) {
            throw ScriptError(Kind::badBinaryName, name);
        }
        if (!isChecksum(sha256)) throw ScriptError(Kind::badChecksum, name);
    }
    if (Text::trimWhitespace(package.clientRequirement).empty()) throw ScriptError(Kind::emptyRequirement);
    if (const auto& app = package.appBundle) {
        if (!app->starts_with('/') || !app->ends_with(".app") || Text::containsAny(*app, Text::isLineBreak)) {
            throw ScriptError(Kind::badAppPath, *app);
        }
    }
}

/// The caller names the source, so a copy stays private until its checksum shows that it is one of our programs and
/// not, say, a link to a file that only root may read.
std::string preparation(const Package& package, const EnginePaths& paths, const std::string& plistPath) {
    // Doubled braces are fmt's escape for single ones. set -eu ends the script at the first
    // unhandled error, and the EXIT trap then removes what was staged. In stage_binary the old
    // ".new" file goes first, as cp onto an existing file would keep its mode or follow a link.
    // The checksum is taken from the copy, which nobody else can write, and chmod 755 comes only
    // after it matches. "$1" in the two messages becomes the file's name, since they are expanded
    // inside stage_binary.
    return fmt::format(
        R"sh(set -eu
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
umask 022
src={src}
support={support}
bin={bin}
logs={logs}
plist={plist}
label={label}
stage="$support/.install"
cleanup() {{ rm -rf "$stage"; rm -f "$bin"/.*.new "$support/client-requirement.new" "$support/installed-build.new" "$support/installer-uid.new" "$plist.new"; }}
fail() {{ cleanup; echo "$1" >&2; exit 1; }}
trap '[ $? -eq 0 ] || cleanup' EXIT
stage_binary() {{
  [ -f "$src/$1" ] || fail "{missing}"
  rm -f "$bin/.$1.new"
  (umask 077 && cp "$src/$1" "$bin/.$1.new")
  chown root:wheel "$bin/.$1.new"
  sum=$(shasum -a 256 "$bin/.$1.new" | cut -d ' ' -f 1)
  [ "$sum" = "$2" ] || fail "{changed}"
  chmod 755 "$bin/.$1.new"
}}
stage_file() {{
  rm -f "$1.new"
  printf '%s' "$3" | base64 -D > "$1.new"
  chown root:wheel "$1.new"
  chmod "$2" "$1.new"
}}
mkdir -p "$bin" "$logs"
chown root:wheel "$support" "$bin"
chmod 755 "$support" "$bin"
chown root:admin "$logs"
chmod 750 "$logs"
)sh",
        "src"_a = shellQuoted(package.sourceDirectory), "support"_a = shellQuoted(paths.supportDirectory),
        "bin"_a = shellQuoted(paths.binDirectory), "logs"_a = shellQuoted(paths.logDirectory),
        "plist"_a = shellQuoted(plistPath), "label"_a = shellQuoted(HelperConstants::launchDaemonLabel),
        "missing"_a = shellMessage(tr("В приложении нет файла $1. Соберите проект заново (README, раздел «Сборка»).")),
        "changed"_a = shellMessage(tr("Файл $1 изменился после проверки. Установка прервана.")));
}

std::string bundleCheck(const std::string& app, const std::string& requirement) {
    // The signature is checked on the copy in a root-only directory, so the files cannot change
    // between the check and their use. mkdir has no -p and would fail on a leftover directory,
    // hence the rm before it. The last line points src at the copy, so this must run before the
    // first stage_binary.
    return fmt::format(
        R"sh(app={}
requirement={}
rm -rf "$stage"
mkdir -m 700 "$stage"
ditto "$app" "$stage/Nimbrel.app" || fail "{}"
codesign --verify --deep --strict -R="$requirement" "$stage/Nimbrel.app" || fail "{}"
src="$stage/Nimbrel.app/Contents/Resources/bin"
)sh",
        shellQuoted(app), shellQuoted(requirement),
        shellMessage(tr("Не удалось скопировать приложение. Установка прервана.")),
        shellMessage(
            tr("Подпись приложения не прошла проверку: файлы изменились после запроса пароля. Установка прервана.")));
}

// The path stands in double quotes so that the shell expands "$support" or "$plist". The content
// goes as base64, which keeps its line breaks and quotes intact.
std::string stageFile(std::string_view path, const std::string& content) {
    return fmt::format("stage_file \"{}\" 644 {}\n", path, shellQuoted(base64Encoded(asBytes(content))));
}

std::string switchOver(const std::vector<Binary>& binaries) {
    std::string moves;
    // For "wg" this gives mv -f "$bin/.wg.new" "$bin/wg", a rename within one directory, so no
    // half-written program is ever in place.
    for (const Binary& binary : binaries) moves += fmt::format("mv -f \"$bin/.{0}.new\" \"$bin/{0}\"\n", binary.name);
    // The old job is stopped before its files are replaced; a failure there is ignored, as on a
    // first install nothing is loaded. The build and installer files move only if they were
    // staged, and otherwise an earlier one stays. Bootstrap is tried five times with a second
    // between tries, and the fifth failure ends the script.
    return fmt::format(
        R"sh(rm -rf "$stage"
launchctl bootout "system/$label" 2>/dev/null || true
{}mv -f "$support/client-requirement.new" "$support/client-requirement"
mv -f "$plist.new" "$plist"
if [ -f "$support/installed-build.new" ]; then mv -f "$support/installed-build.new" "$support/installed-build"; fi
if [ -f "$support/installer-uid.new" ]; then mv -f "$support/installer-uid.new" "$support/installer-uid"; fi
launchctl enable "system/$label" 2>/dev/null || true
attempt=0
until launchctl bootstrap system "$plist" 2>/dev/null; do
  attempt=$((attempt + 1))
  [ "$attempt" -lt 5 ] || fail "{}"
  sleep 1
done
)sh",
        moves,
        shellMessage(tr("launchd не запустил помощника. Проверьте «Системные настройки → Основные → Объекты входа и "
                        "расширения»: Vodevovу должна быть разрешена работа в фоне.")));
}

} // namespace

// The base class is built before the members, so describe gets the parameters and not kind and
// subject.
ScriptError::ScriptError(Kind fault, const std::string& nameOrPath)
    : std::runtime_error(describe(fault, nameOrPath)), kind(fault), subject(nameOrPath) {}

std::string installScript(const Package& package, const EnginePaths& paths, const std::string& plistPath) {
    check(package);
    std::string requirement = Text::trimWhitespace(package.clientRequirement);
    std::string script = preparation(package, paths, plistPath);
    if (package.appBundle) script += bundleCheck(*package.appBundle, requirement);
    // Name and checksum become "$1" and "$2" of stage_binary, unquoted, which is why check has to
    // come first.
    for (const auto& [name, sha256] : package.binaries) script += fmt::format("stage_binary {} {}\n", name, sha256);
    script += stageFile("$support/client-requirement", requirement + "\n");
    script += stageFile("$plist", launchDaemonPlist(paths));
    if (package.build) script += stageFile("$support/installed-build", fmt::format("{}\n", *package.build));
    if (package.installer) script += stageFile("$support/installer-uid", fmt::format("{}\n", *package.installer));
    return script + switchOver(package.binaries);
}

std::string uninstallScript(const EnginePaths& paths, const std::string& plistPath) {
    // Without set -e, a step that fails does not stop the rest, and the script ends with 0; the
    // marker on standard output is the only sign of an unrestored network. The job is stopped
    // first, or KeepAlive would start the helper again. A ledger means there is something to
    // restore, so the helper runs with --cleanup before its files go, provided it is a regular
    // file owned by the user running the script. Resolver files are deleted only if their first
    // line bears the Nimbrel mark.
    return fmt::format(
        R"sh(PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
launchctl bootout {job} 2>/dev/null || true
rm -f {plist}
restored=1
if [ -f {support}/ledger.json ]; then
  restored=0
  if [ -f {helper} ] && [ ! -L {helper} ] && [ -O {helper} ] && {helper} --cleanup >/dev/null 2>&1; then restored=1; fi
fi
for file in {resolver}/*; do
  [ -f "$file" ] && head -n 1 "$file" | grep -q '^# Managed by Nimbrel' && rm -f "$file"
done
rm -rf {run} {sockets} {logs}
if [ "$restored" = 1 ]; then
  rm -rf {support}
else
  find {support} -mindepth 1 -maxdepth 1 ! -name ledger.json -exec rm -rf {{}} +
  echo {marker}
fi
exit 0
)sh",
        "job"_a = shellQuoted(std::string("system/") + HelperConstants::launchDaemonLabel),
        "plist"_a = shellQuoted(plistPath), "support"_a = shellQuoted(paths.supportDirectory),
        "helper"_a = shellQuoted(paths.binDirectory + "/" + HelperConstants::helperName),
        "resolver"_a = shellQuoted(paths.resolverDirectory), "run"_a = shellQuoted(paths.runDirectory),
        "sockets"_a = shellQuoted(HelperConstants::socketDirectory), "logs"_a = shellQuoted(paths.logDirectory),
        "marker"_a = networkNotRestoredMarker);
}

} // namespace nimbrel::HelperInstallation
