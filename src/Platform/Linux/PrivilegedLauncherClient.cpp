#include "Platform/Linux/PrivilegedLauncherClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>

#include "Base/Bytes.h"
#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

[[noreturn]] void fail(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

LauncherReply replyIn(const LauncherMessage& message) {
    try {
        return decodeJson<LauncherReply>(message.bytes, JsonStyle::helper);
    } catch (const std::exception&) {
        fail(EPROTO, "the launcher's reply");
    }
}

} // namespace

bool PrivilegedLauncherClient::runs(const std::string& executable) const {
    return std::ranges::find(executables, executable) != executables.end();
}

std::shared_ptr<ChildProcess> PrivilegedLauncherClient::start(const LaunchRequest& request,
                                                              const ChildEnvironment::Variables& environment,
                                                              ChildProcess::Streams streams) {
    // The launcher runs only its own programs, whatever the request says: this one has to be one of them.
    const std::string& executable = request.executable;
    if (!runs(executable)) fail(EINVAL, executable.c_str());
    FileDescriptor input = std::move(streams.input);
    if (!input) input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input) fail(errno, "/dev/null");
    const int errors = streams.errors ? streams.errors.get() : streams.output.get();

    ProgramStart start{
        .program = executable,
        .arguments = request.arguments,
        .environment = mapped(environment, [](const auto& variable) { return variable.first + "=" + variable.second; }),
        .hosts = request.privateHosts,
    };
    LauncherMessage answer = ask(start, std::array{input.get(), streams.output.get(), errors});
    LauncherReply reply = replyIn(answer);
    if (reply.missingUser) throw MissingProgramUser(*reply.missingUser);
    if (reply.error != 0) fail(reply.error, executable.c_str());
    if (answer.descriptors.size() != 2) fail(EPROTO, "the launcher's reply");
    return ChildProcess::adopt(reply.pid, std::move(answer.descriptors[0]), std::move(answer.descriptors[1]));
}

void PrivilegedLauncherClient::change(const ResolvConfEdit& edit) {
    LauncherReply reply = replyIn(ask(ResolvConfChange{edit.kind, base64Encoded(asBytes(edit.text))}));
    if (reply.error != 0) fail(reply.error, ResolvConf::path);
}

LauncherMessage PrivilegedLauncherClient::ask(const LauncherRequest& request, std::span<const int> descriptors) {
    const std::lock_guard guard(lock);
    if (stalled) fail(ETIMEDOUT, "the launcher");
    PrivilegedLauncher::send(connection.get(), encodeJson(request, JsonStyle::helper), descriptors);
    // The socket also becomes readable when the launcher has ended: its end closes with it.
    if (!DescriptorIO::wait(connection.get(), POLLIN, Deadline(answerLimit))) {
        endStalled();
        fail(ETIMEDOUT, "the launcher");
    }
    auto answer = PrivilegedLauncher::receive(connection.get());
    if (!answer) fail(EPIPE, "the launcher");
    return std::move(*answer);
}

void PrivilegedLauncherClient::endStalled() {
    stalled = true;
    // Not glibc's wrapper, whose header its version 2.36 declares without C linkage.
    ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
}

void PrivilegedLauncherClient::whenEnded(std::function<void(int status)> ended) {
    watcher = std::jthread([this, ended = std::move(ended)] {
        // The helper waits for its stop signals on its main thread; one that found this thread open would end the
        // whole process by its default action, before the stop could undo anything.
        sigset_t everything;
        sigfillset(&everything);
        ::pthread_sigmask(SIG_BLOCK, &everything, nullptr);
        pollfd watched[] = {{process.get(), POLLIN, 0}, {stopWatching.readEnd.get(), POLLIN, 0}};
        while (::poll(watched, std::size(watched), -1) < 0 && errno == EINTR) {
        }
        if (watched[0].revents == 0) return;
        // Reaped at once, so that no dead launcher stays behind as a zombie.
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(process.get()), &info, WEXITED) != 0 && errno == EINTR) {
        }
        ended(info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status);
    });
}

PrivilegedLauncherClient::~PrivilegedLauncherClient() {
    stopWatching.writeEnd.reset();
}

} // namespace nimbrel
