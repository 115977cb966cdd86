#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "Base/Collections.h"
#include "Platform/ChildProcessRights.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

void check(int errorNumber) {
    if (errorNumber != 0) throw std::system_error(errorNumber, std::generic_category());
}

/// From here on, the program's own: the default handling of every signal, none blocked.
void resetSignals() noexcept {
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

/// Tells the parent why the program could not begin. A step that failed without saying why still failed.
[[noreturn]] void abandon(int failure) noexcept {
    const int code = errno != 0 ? errno : EIO;
    std::ignore = ::write(failure, &code, sizeof code);
    ::_exit(127);
}

/// Each descriptor to its number, from 0, and the failure pipe to the next, which execve() closes. All are first
/// moved above that range, so that none is overwritten before it has been moved. False, with errno set, on failure.
bool numberDescriptors(std::span<const int> descriptors, int& failure) noexcept {
    const int count = static_cast<int>(descriptors.size());
    std::array<int, ChildProcess::mostDescriptors> moved{};
    for (int index = 0; index < count; ++index) {
        if ((moved[index] = ::fcntl(descriptors[index], F_DUPFD_CLOEXEC, count + 1)) < 0) return false;
    }
    const int pipe = ::fcntl(failure, F_DUPFD_CLOEXEC, count + 1);
    if (pipe < 0) return false;
    failure = pipe;
    for (int index = 0; index < count; ++index) {
        if (::dup2(moved[index], index) < 0) return false;
    }
    if (::dup3(pipe, count, O_CLOEXEC) < 0) return false;
    failure = count;
    return true;
}

/// In the forked child, which makes only system calls: other threads of the parent may hold any lock.
[[noreturn]] void becomeProgram(char* const* commandLine, char* const* environment, std::span<const int> descriptors,
                                const std::function<bool()>& prepare, int failure) noexcept {
    resetSignals();
    if (prepare && !prepare()) abandon(failure);
    // The failure pipe stays open until the program begins, and nothing else reaches it.
    if (!numberDescriptors(descriptors, failure)) abandon(failure);
    ProcessRights::closeDescriptorsFrom(failure + 1);
    ProcessRights::applyProgramsDescriptorLimit();
    if (!ProcessRights::applyProgramsRights()) abandon(failure);
    ::execve(commandLine[0], commandLine, environment);
    abandon(failure);
}

/// The errno value that stopped the child before its program began: its end of the pipe closes without one once
/// the program runs. Whatever it said counts as a failure, a value of 0 too.
std::optional<int> failureOf(const FileDescriptor& pipe) {
    std::string said;
    while (DescriptorIO::readSome(pipe.get(), said) > 0) {
    }
    if (said.empty()) return std::nullopt;
    int error = 0;
    if (said.size() == sizeof error) std::memcpy(&error, said.data(), sizeof error);
    return error != 0 ? error : EIO;
}

/// A fork, or a clone() into new namespaces. Not clone3(): a service manager that restricts namespaces refuses it
/// outright, since its filter cannot see the flags that clone3() takes in memory.
pid_t forkWith(int namespaces) {
    if (namespaces == 0) return ::fork();
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD | namespaces, nullptr, nullptr, nullptr, nullptr));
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

    const int output = streams.output.get();
    FileDescriptor nothing;
    if (!streams.input) {
        nothing.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!nothing) check(errno);
    }
    std::shared_ptr<ChildProcess> child(new ChildProcess);
    const std::array descriptors{streams.input ? streams.input.get() : nothing.get(), output,
                                 streams.errors ? streams.errors.get() : output};
    child->pid = forkProgram(std::move(commandLine), std::move(variables), descriptors);
    watch(child, [child] { child->reapWhenEnded(); });
    return child;
}

pid_t ChildProcess::forkProgram(std::vector<std::string> commandLine, std::vector<std::string> environment,
                                std::span<const int> descriptors, const std::function<bool()>& prepare,
                                int namespaces) {
    if (descriptors.size() < 3 || descriptors.size() >= mostDescriptors) check(EINVAL);
    const std::vector<char*> arguments = nullTerminated(commandLine);
    const std::vector<char*> variables = nullTerminated(environment);
    Pipe failure;
    const pid_t pid = forkWith(namespaces);
    if (pid < 0) check(errno);
    if (pid == 0) becomeProgram(arguments.data(), variables.data(), descriptors, prepare, failure.writeEnd.get());
    failure.writeEnd.reset();
    if (std::optional<int> error = failureOf(failure.readEnd)) {
        ::waitpid(pid, nullptr, 0);
        check(*error);
    }
    return pid;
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
