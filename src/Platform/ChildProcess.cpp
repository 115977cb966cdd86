#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "Base/Collections.h"
#include "Base/ScopeExit.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

void check(int errorNumber) {
    if (errorNumber != 0) throw std::system_error(errorNumber, std::generic_category());
}

void connectStreams(posix_spawn_file_actions_t& actions, const ChildProcess::Streams& streams) {
    check(streams.input ? posix_spawn_file_actions_adddup2(&actions, streams.input.get(), STDIN_FILENO)
                        : posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    check(posix_spawn_file_actions_adddup2(&actions, streams.output.get(), STDOUT_FILENO));
    const int errors = streams.errors ? streams.errors.get() : STDOUT_FILENO;
    check(posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO));
    check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));
}

void resetSignals(posix_spawnattr_t& attributes) {
    sigset_t signals;
    sigemptyset(&signals);
    check(posix_spawnattr_setsigmask(&attributes, &signals));
    sigfillset(&signals);
    check(posix_spawnattr_setsigdefault(&attributes, &signals));
    check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

pid_t start(std::vector<std::string> commandLine, std::vector<std::string> variables,
            const ChildProcess::Streams& streams) {
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions));
    const ScopeExit freeActions([&] { posix_spawn_file_actions_destroy(&actions); });
    connectStreams(actions, streams);

    posix_spawnattr_t attributes;
    check(posix_spawnattr_init(&attributes));
    const ScopeExit freeAttributes([&] { posix_spawnattr_destroy(&attributes); });
    resetSignals(attributes);

    pid_t pid = 0;
    check(posix_spawn(&pid, commandLine.front().c_str(), &actions, &attributes, nullTerminated(commandLine).data(),
                      nullTerminated(variables).data()));
    return pid;
}

} // namespace

std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        // The program would see the text cut short.
        if (text.find('\0') != text.npos) check(EINVAL);
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

Pipe::Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) check(errno);
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
}

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::string& executable,
                                                  const std::vector<std::string>& arguments,
                                                  const ChildEnvironment::Variables& environment, Streams streams) {
    std::vector<std::string> commandLine{executable};
    append(commandLine, arguments);
    auto variables = mapped(environment, [](const auto& variable) { return variable.first + "=" + variable.second; });

    std::shared_ptr<ChildProcess> child(new ChildProcess);
    child->pid = start(std::move(commandLine), std::move(variables), streams);
    watch(child, [child] { child->reapWhenEnded(); });
    return child;
}

std::shared_ptr<ChildProcess> ChildProcess::adopt(int id, FileDescriptor handle, FileDescriptor statusPipe) {
    std::shared_ptr<ChildProcess> child(new ChildProcess);
    child->pid = id;
    child->pidHandle = std::move(handle);
    auto status = std::make_shared<FileDescriptor>(std::move(statusPipe));
    watch(child, [child, status] { child->readStatus(*status); });
    return child;
}

void ChildProcess::watch(const std::shared_ptr<ChildProcess>& child, std::function<void()> wait) {
    try {
        std::thread(wait).detach();
    } catch (const std::system_error&) {
        child->signal(SIGKILL);
        wait();
        throw;
    }
}

std::optional<int> ChildProcess::status() const {
    const std::lock_guard guard(lock);
    return exitStatus;
}

void ChildProcess::signal(int number) {
    const std::lock_guard guard(lock);
    if (exitStatus) return;
    // A pidfd never reaches another process, not even once the launcher has reaped the program; a bare id is the
    // program's only while it is not reaped, which happens under the lock.
    if (pidHandle) {
        // Not glibc's wrapper, whose header its version 2.36 declares without C linkage.
        ::syscall(SYS_pidfd_send_signal, pidHandle.get(), number, nullptr, 0);
    } else {
        ::kill(pid, number);
    }
}

void ChildProcess::reapWhenEnded() {
    // The zombie keeps the id taken until it is reaped under the lock, so `signal` never hits a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const std::lock_guard guard(lock);
    ::waitpid(pid, nullptr, WNOHANG);
    exitStatus = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    ended.writeEnd.reset();
}

void ChildProcess::readStatus(const FileDescriptor& statusPipe) {
    std::string bytes;
    while (bytes.size() < sizeof(int) && DescriptorIO::readSome(statusPipe.get(), bytes) > 0) {
    }
    int status = 128 + SIGKILL;
    if (bytes.size() == sizeof(int)) std::memcpy(&status, bytes.data(), sizeof(int));
    const std::lock_guard guard(lock);
    exitStatus = status;
    ended.writeEnd.reset();
}

} // namespace nimbrel
