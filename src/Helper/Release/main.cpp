#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "Base/Text.h"
#include "Base/ThreadQueue.h"
#include "Engine/TunnelEngine.h"
#include "Helper/HelperEnvironment.h"
#include "Helper/HelperLog.h"
#include "IPC/HelperConstants.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/Linux/SystemBus.h"
#include "Platform/LocalFileStore.h"

// nimbrel-release undoes what a helper left when no helper follows: after ten failed starts, a stop that could not
// undo everything, or a stop while systemd waited to start the helper again. It is the helper's own clean-up (the
// fence's removal, the ledger and the records, read as the helper reads them), in a program of its own that lives
// outside the folder that a self-update replaces: it needs nothing that a failed update, or a helper that is taken
// over, can rewrite, and it never runs the helper's program.

namespace nimbrel {
namespace {

enum class ExitStatus { done = 0, cannotStart = 1, timedOut = 2, notAllUndone = 3 };

/// A stopping helper ends within its own stop limit, and then lets go of its lock.
constexpr Seconds lockWait = 40;
/// The bus's part of the whole, which resolved's settings need; the kernel's part never waits for another program.
constexpr Seconds busTime = 15;
constexpr Seconds releaseTime = 60;

/// Runs no destructors: other threads may still be inside a command.
[[noreturn]] void leave(ExitStatus status, std::string_view lastWords) {
    HelperLog::write(lastWords);
    std::_Exit(static_cast<int>(status));
}

/// The lock of the helpers' run directory: a helper that runs holds it, and what it holds is not left over.
FileDescriptor awaitNoHelper(const EnginePaths& paths) {
    LocalFileStore().ensureDirectory(paths.runDirectory, 0700);
    FileDescriptor directory(::open(paths.runDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) leave(ExitStatus::cannotStart, untranslated("не открыт /run/nimbrel"));
    Deadline deadline(lockWait);
    while (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) {
        if (deadline.expired()) {
            leave(ExitStatus::cannotStart, untranslated("помощник работает: машина остаётся ему, ничего не менялось"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return directory;
}

/// For resolv.conf's changes alone: it starts no program, and none of /usr/lib/nimbrel is named to it.
std::shared_ptr<PrivilegedLauncherClient> forkLauncher(const EnginePaths& paths) {
    PrivilegedLauncher::Setup setup = PrivilegedLauncher::helpersSetup(paths);
    setup.programs.clear();
    auto launcher = std::make_shared<PrivilegedLauncherClient>(PrivilegedLauncher::fork(setup));
    ProcessRights::limitPrograms(ProcessRights::forCommands());
    launcher->whenEnded([](int status) {
        leave(ExitStatus::notAllUndone,
              fmt::format(untranslated("процесс-запускатель завершился (статус {}), не всё возвращено"), status));
    });
    return launcher;
}

/// `found` is what the fence's owner listed before: every rule, route and table of ours, and each record owed.
std::string outcomeLine(const LeftoverCleanUp& cleanUp, const std::vector<std::string>& found) {
    if (!cleanUp.everythingUndone) {
        return fmt::format(untranslated("не удалось вернуть: {}"), Text::join(cleanUp.left, ", "));
    }
    if (!cleanUp.foundLeftovers && found.empty()) {
        return std::string(untranslated("после помощника ничего не осталось, ничего не менялось"));
    }
    return fmt::format(
        untranslated("машина отпущена без помощника: {} (подробности в watchdog.log)"),
        found.empty() ? std::string(untranslated("следы прошлого запуска убраны")) : Text::join(found, ", "));
}

[[noreturn]] void release() {
    const EnginePaths& paths = EnginePaths::platformDefault();
    FileDescriptor lock = awaitNoHelper(paths);
    auto launcher = forkLauncher(paths);
    SystemBus::endEveryExchangeBy(Deadline(busTime));

    ThreadPool background;
    ThreadQueue queue{"com.nimbrel.release"};
    EngineEnvironment environment =
        makeHelperEnvironment(background, paths, ProtectionAcrossRestart::released, launcher);
    LogCenter logs(paths.logDirectory);
    TunnelEngine engine(environment, logs, HelperConstants::version, queue);
    engine.restoreSavedLanguage();
    std::vector<std::string> found = environment.fence ? environment.fence->list() : std::vector<std::string>{};
    engine.recoverLeftoversOnly([&found](LeftoverCleanUp cleanUp) {
        leave(cleanUp.everythingUndone ? ExitStatus::done : ExitStatus::notAllUndone, outcomeLine(cleanUp, found));
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(releaseTime));
    leave(ExitStatus::timedOut, fmt::format(untranslated("не закончилось за {} с"), releaseTime));
}

} // namespace
} // namespace nimbrel

int main() {
    using namespace nimbrel;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGCHLD, SIG_DFL);
    ::umask(022);
    HelperLog::nameProgram("nimbrel-release");
    if (::geteuid() != 0) leave(ExitStatus::cannotStart, untranslated("нужны права root"));
    try {
        release();
    } catch (const std::exception& error) {
        leave(ExitStatus::cannotStart, fmt::format(untranslated("не удалось запуститься: {}"), error.what()));
    }
}
