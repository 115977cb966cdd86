/*
 * Makes the texts for installing the helper: the launchd job, the AppleScript that runs a shell
 * script as root, and the quoting for each syntax between them. The escaping functions each serve
 * one syntax and cannot stand in for one another. interpret works the other way and turns
 * osascript's error text into a Failure.
 */
#include "IPC/HelperInstallation.h"

#include <fmt/format.h>

#include "Base/Bytes.h"
#include "Localization/L10n.h"

namespace nimbrel::HelperInstallation {
namespace {

constexpr std::int64_t userCancelled = -128;

// The ampersand goes first: done last, it would turn the "&lt;" made from "<" into "&amp;lt;".
std::string xmlEscaped(std::string_view text) {
    return Text::replacing(Text::replacing(Text::replacing(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
}

// Backslashes are doubled first, or those put before the quotes would be doubled too.
std::string appleScriptString(std::string_view text) {
    return '"' + Text::replacing(Text::replacing(text, "\\", "\\\\"), "\"", "\\\"") + '"';
}

} // namespace

std::string installerFile(const EnginePaths& paths) {
    return paths.supportDirectory + "/installer-uid";
}

std::string stderrLog(const EnginePaths& paths) {
    return paths.logDirectory + "/helper-stderr.log";
}

std::string launchDaemonPlist(const EnginePaths& paths) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>Label</key>\n\t<string>{}</string>\n"
        "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>{}</string>\n\t</array>\n"
        "\t<key>MachServices</key>\n\t<dict>\n\t\t<key>{}</key>\n\t\t<true/>\n\t</dict>\n"
        "\t<key>RunAtLoad</key>\n\t<true/>\n"
        "\t<key>KeepAlive</key>\n\t<true/>\n"
        "\t<key>StandardErrorPath</key>\n\t<string>{}</string>\n"
        "\t<key>AssociatedBundleIdentifiers</key>\n\t<array>\n\t\t<string>{}</string>\n\t</array>\n"
        "</dict>\n"
        "</plist>\n",
        HelperConstants::launchDaemonLabel, xmlEscaped(paths.binDirectory + "/" + HelperConstants::helperName),
        HelperConstants::machServiceName, xmlEscaped(stderrLog(paths)), appBundleIdentifier);
}

std::string appleScript(std::string_view shell, std::string_view prompt) {
    // Base64 has no quotes, spaces or dollar signs, so the script passes through AppleScript and
    // the outer shell unchanged.
    std::string command =
        fmt::format(R"sh(/bin/sh -c "$(/bin/echo {} | /usr/bin/base64 -D)")sh", base64Encoded(asBytes(shell)));
    return fmt::format("do shell script {} with prompt {} with administrator privileges", appleScriptString(command),
                       appleScriptString(prompt));
}

// "0:9: execution error: Disk full (1)" gives Failed with "Disk full"; the same text ending in
// "(-128)" gives Cancelled.
Failure interpret(std::string_view osascriptError) {
    constexpr std::string_view lead = "execution error: ";
    std::string text = Text::trimWhitespace(osascriptError);
    if (std::size_t at = text.find(lead); at != text.npos) text.erase(0, at + lead.size());
    if (std::size_t open = text.rfind(" ("); open != text.npos && text.ends_with(')')) {
        // The 3 stands for " (" and ")": in "x (-128)" open is 1 and the size 8, which leaves the
        // four characters "-128".
        auto number = Text::parseInteger(text.substr(open + 2, text.size() - open - 3));
        if (number == userCancelled) return Cancelled{};
        // Brackets that hold no number belong to the message and stay.
        if (number) text.erase(open);
    }
    text = Text::trimWhitespace(text);
    return Failed{text.empty() ? tr("Установка не удалась") : text};
}

std::string shellQuoted(std::string_view text) {
    // A single quote closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    return "'" + Text::replacing(text, "'", R"('\'')") + "'";
}

std::string shellMessage(std::string_view text) {
    std::string safe;
    for (std::size_t at = 0; at < text.size(); ++at) {
        bool beforeDigit = at + 1 < text.size() && Text::isASCIIDigit(text[at + 1]);
        // "$1" stays as it is, while "$HOME" becomes "\$HOME", and so does a dollar sign at the
        // end.
        if (text[at] == '$' && !beforeDigit) safe += '\\';
        safe += text[at] == '"' || text[at] == '`' || text[at] == '\\' ? '\'' : text[at];
    }
    return safe;
}

} // namespace nimbrel::HelperInstallation
