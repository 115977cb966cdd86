/*
 * Takes the first name that is not blank, the pretty name before the host name, with current
 * fetching the texts and choose deciding without touching the system.
 */
#include "Sync/ComputerName.h"

#include <unistd.h>

#include "Base/Text.h"
#include "Platform/LocalFileStore.h"

namespace nimbrel::ComputerName {
namespace {

std::string prettyName(std::string_view machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    for (const std::string& line : Text::split(machineInfo, '\n')) {
        if (!line.starts_with(key)) continue;
        std::string value = Text::trimWhitespace(line.substr(key.size()));
        // The size test keeps a lone quote from passing as a pair. The value "My \"PC\"" becomes
        // My "PC".
        bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
        return quoted ? Text::replacing(value.substr(1, value.size() - 2), "\\\"", "\"") : value;
    }
    return {};
}

} // namespace

std::string current() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return choose(LocalFileStore().read("/etc/machine-info").value_or(""), host);
}

std::string choose(std::string_view machineInfo, std::string_view hostName) {
    for (const std::string& name : {Text::trimWhitespace(prettyName(machineInfo)), Text::trimWhitespace(hostName)}) {
        if (!name.empty()) return name;
    }
    return "Mac";
}

} // namespace nimbrel::ComputerName
