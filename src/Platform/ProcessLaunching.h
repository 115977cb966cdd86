#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

/// A long-running program to start.
struct LaunchRequest {
    std::string executable;
    std::vector<std::string> arguments;
    /// On top of `ChildEnvironment::base()`.
    std::map<std::string, std::string> environment;
    /// Without it the program reads the null device.
    std::optional<std::string> standardInput;
    /// The input stays open, and closing it takes the place of SIGTERM.
    bool stopsOnInputClose = false;
    /// What the program alone finds in /etc/hosts, where the platform can give it a file of its own.
    std::optional<std::string> privateHosts;

    bool operator==(const LaunchRequest&) const = default;
};

/// Dropping the handle sends no signal and stops no callback.
class ManagedProcess {
public:
    virtual ~ManagedProcess() = default;

    virtual int processIdentifier() const = 0;
    virtual bool isRunning() const = 0;
    /// Asks the program to stop. Like `forceKill`, does nothing once it has ended.
    virtual void terminate() = 0;
    virtual void forceKill() = 0;
};

using LineHandler = std::function<void(std::string line)>;
/// Receives the exit status, or 128 plus the signal that ended the program.
using ExitHandler = std::function<void(int status)>;

class ProcessLaunching {
public:
    virtual ~ProcessLaunching() = default;

    /// Throws when the program cannot be started, and then calls neither handler. The handlers run on a thread of the
    /// launcher: `onLine` for each line of both output streams, `onExit` once, after the last line or 2 s after the
    /// program ended.
    virtual std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, LineHandler onLine,
                                                   ExitHandler onExit) = 0;
};

} // namespace nimbrel
