#pragma once

#include "Base/Date.h"
#include "Platform/ChildProcess.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel {

/// Starts real programs, each with a thread that reads its output. That thread may outlive the launcher and the
/// handle, so the handlers own what they use.
class FoundationProcessLauncher final : public ProcessLaunching {
public:
    /// Starts a program in a mount namespace of its own: one that asks for a private hosts file, or one of those that
    /// always start there. Throws `std::system_error`.
    using PrivateStart = std::function<std::shared_ptr<ChildProcess>(
        const LaunchRequest& request, const ChildEnvironment::Variables& environment, ChildProcess::Streams streams)>;

    /// Whether the program always starts through `PrivateStart`.
    using StartsPrivately = std::function<bool(const std::string& executable)>;

    static constexpr Seconds defaultGrace = 2;

    /// The grace is how long the exit waits for output that a process started by the program still holds open.
    /// Without `privateStart`, a request for a private hosts file fails.
    explicit FoundationProcessLauncher(Seconds grace = defaultGrace, PrivateStart privateStart = {},
                                       StartsPrivately alwaysPrivate = {})
        : outputGrace(grace), startPrivately(std::move(privateStart)), startsPrivately(std::move(alwaysPrivate)) {}

    /// Throws `std::system_error`.
    std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, LineHandler onLine,
                                           ExitHandler onExit) override;

private:
    std::shared_ptr<ChildProcess> start(const LaunchRequest& request, ChildProcess::Streams streams) const;

    Seconds outputGrace;
    PrivateStart startPrivately;
    StartsPrivately startsPrivately;
};

} // namespace nimbrel
