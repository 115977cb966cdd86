/*
 * Holds the directory layout of each platform and derives single file paths from it. Each layout
 * is a function-local static, built at its first use and handed out by reference from then on. The
 * path functions only join strings and touch no file.
 */
#include "Platform/EnginePaths.h"

#include <cstdlib>

#include "Base/Text.h"

namespace nimbrel {
namespace {

std::string windowsFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // Turns `C:\ProgramData` into `C:/ProgramData/Nimbrel`, so that the parts joined on later use
    // one separator.
    return Text::replacing(value ? value : fallback, "\\", "/") + "/Nimbrel";
}

} // namespace

const EnginePaths& EnginePaths::macOS() {
    static const EnginePaths paths{
        .supportDirectory = "/Library/Application Support/Nimbrel",
        .binDirectory = "/Library/Application Support/Nimbrel/bin",
        .runDirectory = "/var/run/nimbrel",
        .logDirectory = "/Library/Logs/Nimbrel",
        .resolverDirectory = "/etc/resolver",
        .wireGuardSocketDirectory = "/var/run/wireguard",
    };
    return paths;
}

const EnginePaths& EnginePaths::onLinux() {
    static const EnginePaths paths{
        .supportDirectory = "/var/lib/nimbrel",
        .binDirectory = "/usr/lib/nimbrel",
        .runDirectory = "/run/nimbrel",
        .logDirectory = "/var/log/nimbrel",
        .resolverDirectory = "/etc/resolver",
        // wireguard-go's socket, which the launcher makes: its own /run holds this folder alone, where the helper's
        // records are not.
        .wireGuardSocketDirectory = "/run/nimbrel-wireguard",
    };
    return paths;
}

const EnginePaths& EnginePaths::windows() {
    // Must come before `paths`, whose run and log folders are built from it.
    static const std::string support = windowsFolder("ProgramData", "C:\\ProgramData");
    // The resolver and socket folders stay empty here, so `resolverPath` and `wireGuardSocket` are
    // of use with the other two layouts only.
    static const EnginePaths paths{
        .supportDirectory = support,
        .binDirectory = windowsFolder("ProgramFiles", "C:\\Program Files"),
        .runDirectory = support + "/run",
        .logDirectory = support + "/Logs",
    };
    return paths;
}

const EnginePaths& EnginePaths::platformDefault() {
#ifdef __APPLE__
    return macOS();
#else
    // Covers every platform but Apple's; the Windows layout has to be asked for through
    // `windows()`.
    return onLinux();
#endif
}

std::string EnginePaths::wireGuardNameFile(const UUID& session) const {
    // A session whose UUID starts with 3F2A9C01 gets `wg-3f2a9c01.name`.
    return runDirectory + "/wg-" + Text::lowercased(session.description().substr(0, 8)) + ".name";
}

std::string EnginePaths::wireGuardSocket(const std::string& interface) const {
    return wireGuardSocketDirectory + "/" + interface + ".sock";
}

std::string EnginePaths::resolverPath(const DomainName& domain) const {
    return resolverDirectory + "/" + domain.value();
}

} // namespace nimbrel
