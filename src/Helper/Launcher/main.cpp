#include <fmt/format.h>
#include <sys/stat.h>

#include <csignal>

#include "Helper/HelperLog.h"
#include "Helper/HelperRights.h"
#include "Helper/LauncherSetup.h"
#include "IPC/HelperConstants.h"
#include "Localization/L10n.h"
#include "Platform/Linux/LauncherHandOver.h"

namespace nimbrel {
namespace {

/// The helper's own command line, with its program's fixed path first.
std::vector<char*> helpersCommandLine(std::string& helper, int count, char** arguments) {
    std::vector<char*> commandLine{helper.data()};
    commandLine.insert(commandLine.end(), arguments + 1, arguments + count);
    commandLine.push_back(nullptr);
    return commandLine;
}

} // namespace
} // namespace nimbrel

/// Forks the launcher, which keeps the right to mount, and becomes the helper in this very process, so that the
/// service manager's main process is the helper. What the helper's binary runs with is only the helper's rights, with
/// no_new_privs: a file renamed over it, by a process with those rights, gains nothing.
int main(int count, char** arguments) {
    using namespace nimbrel;
    // Both the launcher and the helper inherit these: no status of a child could be read while SIGCHLD is ignored.
    std::signal(SIGCHLD, SIG_DFL);
    ::umask(022);
    const EnginePaths& paths = EnginePaths::platformDefault();
    std::string helper = paths.binDirectory + "/" + HelperConstants::helperName;
    try {
        // While this process has a single thread, as forking the launcher needs.
        PrivilegedLauncher::Launched launcher = PrivilegedLauncher::fork(makeLauncherSetup(paths));
        ProcessRights::keepOnly(helpersRights());
        LauncherHandOver::passOn(launcher);
        std::vector<char*> commandLine = helpersCommandLine(helper, count, arguments);
        ::execv(helper.c_str(), commandLine.data());
        throw std::system_error(errno, std::generic_category(), helper);
    } catch (const std::exception& error) {
        // The launcher ends with this process.
        HelperLog::write(fmt::format(untranslated("не удалось запустить помощника: {}"), error.what()));
        return 1;
    }
}
