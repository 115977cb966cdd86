#pragma once

#include "Platform/ProcessLaunching.h"

namespace nimbrel {

/// Starts real programs, each with a thread that reads its output. That thread may outlive the launcher and the
/// handle, so the handlers own what they use.
class FoundationProcessLauncher final : public ProcessLaunching {
public:
    /// Throws `std::system_error`.
    std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, LineHandler onLine,
                                           ExitHandler onExit) override;
};

} // namespace nimbrel
