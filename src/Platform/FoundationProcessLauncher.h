#pragma once

#include "Base/Date.h"
#include "Platform/ProcessLaunching.h"

namespace nimbrel {

/// Starts real programs, each with a thread that reads its output. That thread may outlive the launcher and the
/// handle, so the handlers own what they use.
class FoundationProcessLauncher final : public ProcessLaunching {
public:
    /// The grace is how long the exit waits for output that a process started by the program still holds open.
    explicit FoundationProcessLauncher(Seconds grace = 2) : outputGrace(grace) {}

    /// Throws `std::system_error`.
    std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, LineHandler onLine,
                                           ExitHandler onExit) override;

private:
    Seconds outputGrace;
};

} // namespace nimbrel
