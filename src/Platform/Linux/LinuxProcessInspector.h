#pragma once

#include <memory>

#include "Platform/CommandProcessInspector.h"

namespace nimbrel {

/// Signals through ps and kill, and finds orphans in /proc.
class LinuxProcessInspector final : public ProcessInspecting {
public:
    explicit LinuxProcessInspector(std::shared_ptr<CommandRunning> runner, std::string procDirectory = "/proc");

    bool terminateLeftover(int pid, const std::vector<std::string>& expectedNames) override;
    /// A program is known by the path it was started with; an orphan's parent is process 1, which inherits it.
    std::vector<int> orphansOf(const std::vector<std::string>& programPaths) override;

private:
    CommandProcessInspector signals;
    std::string proc;
};

} // namespace nimbrel
