#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>

#include "Base/Text.h"
#include "Base/ThreadPriority.h"
#include "Base/ThreadQueue.h"
#include "Engine/TunnelEngine.h"
#include "Forwarder/DescriptorLimit.h"
#include "Helper/ClientUser.h"
#include "Helper/FileAccess.h"
#include "Helper/HelperEnding.h"
#include "Helper/HelperEnvironment.h"
#include "Helper/HelperFiles.h"
#include "Helper/HelperLog.h"
#include "Helper/HelperRights.h"
#include "Helper/HelperService.h"
#include "Helper/StopDeadline.h"
#include "Helper/SystemdNotify.h"
#include "IPC/HelperInstallation.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/Linux/IPv6Switch.h"
#include "Platform/Linux/LauncherHandOver.h"
#include "Platform/Linux/LinuxEnvironment.h"
#include "Platform/Linux/UnitJobs.h"
#include "Platform/LocalFileStore.h"

namespace nimbrel {
namespace {

/// Any but `done` after a stop makes systemd run the unit's OnFailure=, the clean-up.
enum class ExitStatus { done = 0, cannotStart = 1, cleanupTimedOut = 2, notAllUndone = 3, launcherEnded = 4 };

/// Runs no destructors: other threads may still be inside a lookup, or hung in a command.
[[noreturn]] void leave(ExitStatus status, std::string_view lastWords = {}) {
    if (!lastWords.empty()) HelperLog::write(lastWords);
    std::_Exit(static_cast<int>(status));
}

/// The engine and what it runs on.
struct Runtime {
    Runtime(const EnginePaths& paths, ProtectionAcrossRestart protection,
            const std::shared_ptr<PrivilegedLauncherClient>& launcher)
        : environment(makeHelperEnvironment(background, paths, protection, launcher)),
          logs(paths.logDirectory),
          engine(environment, logs, HelperConstants::version, queue) {
        // The engine's queue does the helper's own work and each user's requests in turn: ahead of every client's
        // thread, however many there are, or root's request would wait behind them for the processor.
        queue.async([] { static thread_local ThreadPriority ahead(engineNice); });
    }

    static constexpr int engineNice = -10;

    /// Its threads are made by the engine's queue, whose priority they must not keep.
    ThreadPool background{[] { ThreadPriority::settle(0); }};
    ThreadQueue queue{"com.nimbrel.engine"};
    EngineEnvironment environment;
    LogCenter logs;
    TunnelEngine engine;
};

/// A second helper would take the routes and programs of the first for leftovers. The lock ends with the process.
FileDescriptor lockOutOtherHelpers(const EnginePaths& paths) {
    LocalFileStore().ensureDirectory(paths.runDirectory, 0700);
    FileDescriptor directory(checked(::open(paths.runDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) {
        leave(ExitStatus::cannotStart, untranslated("другой помощник уже работает"));
    }
    return directory;
}

/// Where the service starts: it forks the launcher, and then becomes this program with the helper's rights alone.
constexpr const char* launcherProgram = "/usr/libexec/nimbrel/nimbrel-launcher";

/// A clean-up that an administrator asks for gets its launcher as the service does: through the launcher's program,
/// which runs this one again beside it.
[[noreturn]] void cleanUpThroughTheLauncher() {
    const char* commandLine[] = {launcherProgram, "--cleanup", nullptr};
    ::execv(launcherProgram, const_cast<char* const*>(commandLine));
    leave(ExitStatus::cannotStart,
          fmt::format(untranslated("--cleanup: не удалось запустить {}: {}"), launcherProgram, errorText(errno)));
}

/// The launcher that the launcher's program forked before it became this one, which the helper cannot replace: it
/// never holds the right to mount. A launcher that ends, killed or stalled, ends the helper as after a crash, its
/// protection standing, and the service manager starts both again. Before the first thread starts, which inherits
/// the rights that are left.
std::shared_ptr<PrivilegedLauncherClient> adoptTheLauncher(const EnginePaths& paths, bool cleanupOnly) {
    auto launched = LauncherHandOver::adopt(PrivilegedLauncher::helpersSetup(paths).programs);
    if (!launched && cleanupOnly) cleanUpThroughTheLauncher();
    if (!launched) {
        leave(ExitStatus::cannotStart,
              fmt::format(untranslated("запущен без процесса-запускателя: помощника запускает {}, как это делает "
                                       "служба"),
                          launcherProgram));
    }
    auto launcher = std::make_shared<PrivilegedLauncherClient>(std::move(*launched));
    // Already so when the launcher's program started it; no_new_privs included.
    ProcessRights::keepOnly(helpersRights());
    // The tunnel programs are the launcher's; what the helper starts itself are its commands.
    ProcessRights::limitPrograms(ProcessRights::forCommands());
    launcher->whenEnded([](int status) {
        leave(ExitStatus::launcherEnded,
              fmt::format(untranslated("процесс-запускатель завершился (статус {}): помощник выходит, защита "
                                       "остаётся до следующего запуска"),
                          status));
    });
    return launcher;
}

[[noreturn]] void cleanUp(const EnginePaths& paths, const std::shared_ptr<PrivilegedLauncherClient>& launcher) {
    // Nobody serves after this: everything goes, and the machine is as it was before.
    Runtime runtime(paths, ProtectionAcrossRestart::released, launcher);
    runtime.engine.restoreSavedLanguage();
    runtime.engine.recoverLeftoversOnly([](LeftoverCleanUp cleanUp) {
        if (!cleanUp.everythingUndone) {
            leave(ExitStatus::notAllUndone, untranslated("--cleanup: не всё удалось вернуть как было"));
        }
        leave(ExitStatus::done, cleanUp.foundLeftovers
                                    ? untranslated("--cleanup: следы прошлого запуска убраны")
                                    : untranslated("--cleanup: следов прошлого запуска нет, ничего не менялось"));
    });
    std::this_thread::sleep_for(std::chrono::seconds(90));
    leave(ExitStatus::cleanupTimedOut, untranslated("--cleanup: не закончилось за 90 с"));
}

/// Gives the installing user, read only once nobody but root can have written the file.
std::optional<uid_t> repairFiles(const EnginePaths& paths) {
    try {
        HelperFiles::createLogDirectory(paths.logDirectory);
    } catch (const FileStoreError&) {
        // The tunnels matter more than their logs.
    }
    std::optional<uid_t> installer;
    auto readInstaller = [&] { return ClientUser::installer(HelperInstallation::installerFile(paths)); };
    for (const std::string& note : HelperFiles::repair(paths, readInstaller, installer)) {
        HelperLog::write(fmt::format(untranslated("права файлов: {}"), note));
    }
    return installer;
}

void logStart(const EnginePaths& paths) {
    auto build = HelperUpdater::installedBuild(paths);
    HelperLog::write(fmt::format(untranslated("запущен, версия {}, сборка приложения {}"), HelperConstants::version,
                                 build ? std::to_string(*build) : untranslated("неизвестна")));
}

void logStartOutcome(StartOutcome outcome) {
    if (outcome.heldLastRunsProtection) {
        HelperLog::write(untranslated("защита прошлого запуска держится, пока его сессии не вернутся"));
    }
}

[[noreturn]] void leaveAfterStop(const StopOutcome& outcome) {
    if (!outcome.everythingUndone) {
        leave(ExitStatus::notAllUndone, fmt::format(untranslated("остановлен, но не всё удалось вернуть как было: {}"),
                                                    Text::join(outcome.left, ", ")));
    }
    leave(ExitStatus::done, untranslated("остановлен, всё возвращено как было"));
}

/// IPv6 of each link that the exit turned off, by the switch's own records, which name links only as the kernel
/// lists them. What would not come back stays on record.
void turnIPv6BackOn(const EnginePaths& paths) {
    auto files = std::make_shared<LocalFileStore>();
    IPv6Switch ipv6(files, paths.runDirectory);
    constexpr std::string_view prefix = "ipv6-", suffix = ".json";
    for (const std::string& name : files->list(paths.runDirectory)) {
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
        try {
            ipv6.turnOn(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
        } catch (const std::exception&) {
            // Named as left, with the record.
        }
    }
}

/// A stop that has not ended in its time, stuck in something that is not the bus: the kernel's part goes from here
/// (the fence's owner may be called on any thread, and the engine that would turn IPv6 on is stuck), and the
/// clean-up that the status starts does the rest.
[[noreturn]] void leaveOverdue(const EnginePaths& paths, FenceKeeping* fence) {
    turnIPv6BackOn(paths);
    std::vector<std::string> left = fence ? fence->removeAllButSettings() : std::vector<std::string>{};
    left.insert(left.begin(), std::string(untranslated("остальное после остановки")));
    leave(ExitStatus::notAllUndone,
          fmt::format(untranslated("остановка не закончилась за {} с: не всё удалось вернуть как было: {}"),
                      StopDeadline::stopTime, Text::join(left, ", ")));
}

/// Before the first thread starts, so that all inherit the mask and the signals wait for `sigwait`.
sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

/// systemd sends the same SIGTERM for a restart as for a stop; only its job tells them apart. A bus or a systemd that
/// does not answer within the question's time makes it a stop, which leaves the machine as it was.
[[noreturn]] void endAtTheSignal(sigset_t stopSignals, UnitJobs& unitJobs, std::atomic<HandOver>& handingOverFor,
                                 HelperEnding& ending) {
    int received = 0;
    ::sigwait(&stopSignals, &received);
    if (received == SIGTERM && unitJobs.restartIsQueued()) {
        HelperLog::write(untranslated("systemd перезапускает службу: защита остаётся следующему запуску"));
        handingOverFor = HandOver::restart;
        ending.makeWayForRestart();
    } else {
        ending.stop();
    }
    while (true) ::pause();
}

[[noreturn]] void serve(const EnginePaths& paths, const std::shared_ptr<PrivilegedLauncherClient>& launcher) {
    sigset_t stopSignals = blockStopSignals();
    // The buffers of clients' long lines come and go on many threads: kept in the arena of each, they would add up.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    auto installer = repairFiles(paths);
    // The sessions that were on come back, and until then what protected them stays.
    Runtime runtime(paths, ProtectionAcrossRestart::heldUntilAdopted, launcher);
    TunnelEngine& engine = runtime.engine;
    logStart(paths);

    // A stop undoes everything; the end after a self-update or in a restart leaves the protection for the program
    // that follows.
    std::optional<HelperEnding> ending;
    // The watchdog's record of a hand-over says what the journal says.
    std::atomic<HandOver> handingOverFor = HandOver::selfUpdate;
    std::optional<StopOutcome> stopped;
    auto watchdog = SystemdWatchdog::ofThisService();
    UnitJobs unitJobs;
    HelperService service({
        .paths = paths,
        .clientRequirement = RootFile::read(paths.clientRequirementFile()),
        .installer = installer,
        .handle = std::bind_front(&TunnelEngine::submit, &engine),
        // The answer gets half a second to reach the client. Then this helper makes way as in a restart, and
        // systemd starts the new program.
        .onUpdated = [&] { runtime.queue.asyncAfter(0.5, [&] { ending->handOver(); }); },
        .pools = makeHelperPools(),
    });
    // Leaving from the engine's queue lets no later job undo the teardown, or react to the programs' ends.
    ending.emplace(HelperEnding::Steps{
        .begin =
            [&] {
                if (watchdog) watchdog->feedWhileEnding();
                service.beginShutdown();
            },
        .handOver = [&](Job done) { engine.handOver(handingOverFor, std::move(done)); },
        // Only a stop tells systemd: told of a hand-over, it would pass on no stop that an admin asks for meanwhile,
        // and start nobody after it.
        .shutdown =
            [&](Job done) {
                SystemdNotify::tellStopping();
                StopDeadline::begin([&paths, fence = runtime.environment.fence.get()] { leaveOverdue(paths, fence); });
                engine.shutdown(
                    [&stopped, done = std::move(done)](StopOutcome outcome) {
                        stopped = outcome;
                        done();
                    },
                    &StopDeadline::kernelPartUndone);
            },
        .close = [&] { service.stop(); },
        .exit = [&] { stopped ? leaveAfterStop(*stopped) : leave(ExitStatus::done); },
        .stillRestarting = [&] { return unitJobs.restartIsQueued(); },
    });
    // The bootstrap is queued first: a request ahead of it would save an empty state over the stored one.
    engine.start(logStartOutcome);
    service.resume();
    runtime.environment.power->start([&] { engine.wake(); }, [&] { engine.networkChanged(); });
    // Behind the bootstrap on the engine's queue, so that a client that systemd lets in finds the stored state.
    runtime.queue.async(&SystemdNotify::tellReady);
    if (watchdog) watchdog->feedFrom(runtime.queue);
    endAtTheSignal(stopSignals, unitJobs, handingOverFor, *ending);
}

} // namespace
} // namespace nimbrel

int main(int count, char** arguments) {
    using namespace nimbrel;
    std::signal(SIGPIPE, SIG_IGN);
    // Whoever started us may have had it ignored, and no command's exit status could then be read.
    std::signal(SIGCHLD, SIG_DFL);
    ::umask(022);
    // Its programs and commands keep the limit that it was given.
    raiseDescriptorLimit();

    bool cleanupOnly = count > 1 && std::string_view(arguments[1]) == "--cleanup";
    if (cleanupOnly && ::geteuid() != 0) leave(ExitStatus::cannotStart, untranslated("--cleanup: нужны права root"));
    try {
        const EnginePaths& paths = EnginePaths::platformDefault();
        FileDescriptor lock = lockOutOtherHelpers(paths);
        auto launcher = adoptTheLauncher(paths, cleanupOnly);
        cleanupOnly ? cleanUp(paths, launcher) : serve(paths, launcher);
    } catch (const std::exception& error) {
        leave(ExitStatus::cannotStart, fmt::format(untranslated("не удалось запуститься: {}"), error.what()));
    }
}
