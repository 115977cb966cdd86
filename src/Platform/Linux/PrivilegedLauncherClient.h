#pragma once

#include <functional>
#include <mutex>
#include <thread>

#include "Base/Clock.h"
#include "Platform/ChildProcess.h"
#include "Platform/Linux/PrivilegedLauncher.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel {

/// The helper's side of the launcher's socket. Callable from any thread; one request is answered at a time, within
/// `answerLimit`: a launcher that takes longer is stalled, and is ended, so that its end is heard as a death would be.
class PrivilegedLauncherClient {
public:
    static constexpr Seconds answerLimit = 5;

    explicit PrivilegedLauncherClient(PrivilegedLauncher::Launched launcher)
        : executables(std::move(launcher.programs)),
          connection(std::move(launcher.socket)),
          process(std::move(launcher.process)) {}
    ~PrivilegedLauncherClient();

    /// Whether the launcher was forked to run it.
    bool runs(const std::string& executable) const;
    /// Starts the request's program in a mount namespace of its own, with its private hosts file if it asks for one.
    /// Throws `std::system_error`, `MissingProgramUser` among them.
    std::shared_ptr<ChildProcess> start(const LaunchRequest& request, const ChildEnvironment::Variables& environment,
                                        ChildProcess::Streams streams);
    /// Throws `std::system_error`, which names /etc/resolv.conf.
    void change(const ResolvConfEdit& edit);

    /// Calls `ended` once, on a thread of its own, as soon as the launcher has ended, with its status as a program's
    /// (128 plus the signal that ended it), once it has been reaped. To be called once. Throws `std::system_error`.
    void whenEnded(std::function<void(int status)> ended);

private:
    LauncherMessage ask(const LauncherRequest& request, std::span<const int> descriptors = {});
    /// Ends a launcher that did not answer in time: a late answer would be taken for that of the next request.
    void endStalled();

    std::vector<std::string> executables;
    std::mutex lock;
    FileDescriptor connection;
    FileDescriptor process;
    bool stalled = false;
    Pipe stopWatching;
    std::jthread watcher;
};

} // namespace nimbrel
