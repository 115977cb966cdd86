#pragma once

#include <memory>

#include "Platform/CommandRunning.h"
#include "Platform/ProcessInspecting.h"

namespace nimbrel {

/// Works through ps and kill.
class CommandProcessInspector final : public ProcessInspecting {
public:
    explicit CommandProcessInspector(std::shared_ptr<CommandRunning> runner) : commands(std::move(runner)) {}

    bool terminateLeftover(int pid, const std::vector<std::string>& expectedNames) override;

private:
    std::shared_ptr<CommandRunning> commands;
};

} // namespace nimbrel
