#include "Platform/Linux/LauncherHandOver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdlib>

namespace nimbrel::LauncherHandOver {
namespace {

[[noreturn]] void fail(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

void setClosedOnExec(int descriptor, bool closed) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0 || ::fcntl(descriptor, F_SETFD, closed ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC) != 0) {
        fail(errno, "the launcher's descriptors");
    }
}

/// The number of a descriptor above the standard streams, and nothing else.
std::optional<int> descriptorIn(std::string_view text) {
    int number = -1;
    auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || rest != text.data() + text.size() || number <= STDERR_FILENO) return std::nullopt;
    return number;
}

int socketOption(int descriptor, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(descriptor, SOL_SOCKET, option, &value, &size) != 0) fail(errno, "the launcher's socket");
    return value;
}

/// The launcher's end is heard on its pidfd, and it is reaped through it: only a child of this process will do.
void requireChild(int process) {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        fail(errno, "the launcher's process");
    }
}

} // namespace

void passOn(const PrivilegedLauncher::Launched& launcher) {
    setClosedOnExec(launcher.socket.get(), false);
    setClosedOnExec(launcher.process.get(), false);
    const std::string value = std::to_string(launcher.socket.get()) + "," + std::to_string(launcher.process.get());
    if (::setenv(variable, value.c_str(), 1) != 0) fail(errno, variable);
}

std::optional<PrivilegedLauncher::Launched> adopt(std::vector<std::string> programs) {
    const char* named = std::getenv(variable);
    if (!named) return std::nullopt;
    const std::string value = named;
    // The helper's commands and programs are no heirs of it.
    ::unsetenv(variable);
    const auto comma = value.find(',');
    auto socket = comma == value.npos ? std::nullopt : descriptorIn(std::string_view(value).substr(0, comma));
    auto process = comma == value.npos ? std::nullopt : descriptorIn(std::string_view(value).substr(comma + 1));
    if (!socket || !process || *socket == *process) fail(EINVAL, variable);
    // Taken at once, so that a refusal below closes them.
    PrivilegedLauncher::Launched launcher{std::move(programs), FileDescriptor(*socket), FileDescriptor(*process)};
    setClosedOnExec(*socket, true);
    setClosedOnExec(*process, true);
    if (socketOption(*socket, SO_DOMAIN) != AF_UNIX || socketOption(*socket, SO_TYPE) != SOCK_SEQPACKET) {
        fail(ENOTSOCK, "the launcher's socket");
    }
    requireChild(*process);
    return launcher;
}

} // namespace nimbrel::LauncherHandOver
