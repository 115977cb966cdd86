#pragma once

#include <memory>

#include "Platform/CommandRunning.h"
#include "Platform/ProcessInspecting.h"

namespace nimbrel {

/// Works through ps and kill.
class CommandProcessInspector final : public ProcessInspecting {
public:
    /// `signal` is the name by which kill knows it.
    explicit CommandProcessInspector(std::shared_ptr<CommandRunning> runner, std::string signal = "TERM")
        : commands(std::move(runner)), signalName(std::move(signal)) {}

    bool terminateLeftover(int pid, const std::vector<std::string>& expectedNames) override;

private:
    std::shared_ptr<CommandRunning> commands;
    std::string signalName;
};

} // namespace nimbrel
