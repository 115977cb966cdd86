#pragma once

#include <mutex>

#include "Platform/ChildProcess.h"
#include "Platform/Linux/PrivilegedLauncher.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel {

/// The helper's side of the launcher's socket. Callable from any thread; one request is answered at a time.
class PrivilegedLauncherClient {
public:
    /// `program` is the one that the launcher was forked to run.
    PrivilegedLauncherClient(std::string program, FileDescriptor socket)
        : executable(std::move(program)), connection(std::move(socket)) {}

    /// Starts the request's program with its private hosts file. Throws `std::system_error`.
    std::shared_ptr<ChildProcess> start(const LaunchRequest& request, const ChildEnvironment::Variables& environment,
                                        ChildProcess::Streams streams);
    /// Throws `std::system_error`, which names /etc/resolv.conf.
    void change(const ResolvConfEdit& edit);

private:
    LauncherMessage ask(const LauncherRequest& request, std::span<const int> descriptors = {});

    std::string executable;
    std::mutex lock;
    FileDescriptor connection;
};

} // namespace nimbrel
