#include "Platform/Linux/PrivilegedLauncherClient.h"

#include <fcntl.h>

#include "Base/Bytes.h"
#include "Base/Collections.h"
#include "Base/JsonCoding.h"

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

std::shared_ptr<ChildProcess> PrivilegedLauncherClient::start(const LaunchRequest& request,
                                                              const ChildEnvironment::Variables& environment,
                                                              ChildProcess::Streams streams) {
    // The launcher runs its own program, whatever the request says: this one has to be it.
    if (request.executable != executable) fail(EINVAL, request.executable.c_str());
    FileDescriptor input = std::move(streams.input);
    if (!input) input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input) fail(errno, "/dev/null");
    const int errors = streams.errors ? streams.errors.get() : streams.output.get();

    ProgramStart start{
        .arguments = request.arguments,
        .environment = mapped(environment, [](const auto& variable) { return variable.first + "=" + variable.second; }),
        .hosts = request.privateHosts,
    };
    LauncherMessage answer = ask(start, std::array{input.get(), streams.output.get(), errors});
    LauncherReply reply = replyIn(answer);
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
    PrivilegedLauncher::send(connection.get(), encodeJson(request, JsonStyle::helper), descriptors);
    auto answer = PrivilegedLauncher::receive(connection.get());
    if (!answer) fail(EPIPE, "the launcher");
    return std::move(*answer);
}

} // namespace nimbrel
