#pragma once

#include "Platform/ChildEnvironment.h"
#include "Platform/CommandRunning.h"

namespace nimbrel {

/// How long a command is waited for beyond its time limit or its end.
struct CommandGrace {
    /// After each signal.
    Seconds stop = 2;
    /// For output that a process started by the command still holds open.
    Seconds output = 5;
};

/// Runs real programs. One that is past its limit gets SIGTERM, and then SIGKILL.
class ShellCommandRunner final : public CommandRunning {
public:
    /// The variables are the children's whole environment.
    explicit ShellCommandRunner(ChildEnvironment::Variables variables = ChildEnvironment::base(),
                                CommandGrace waits = {})
        : environment(std::move(variables)), grace(waits) {}

    static ChildEnvironment::Variables utf8Environment() {
        return ChildEnvironment::merged({{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}});
    }

    using CommandRunning::run;
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      Seconds timeout) override;

private:
    ChildEnvironment::Variables environment;
    CommandGrace grace;
};

} // namespace nimbrel
