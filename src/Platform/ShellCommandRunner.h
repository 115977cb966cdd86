#pragma once

#include "Platform/ChildEnvironment.h"
#include "Platform/CommandRunning.h"

namespace nimbrel {

/// Runs real programs. One that is past its limit gets SIGTERM, and SIGKILL 2 s later.
class ShellCommandRunner final : public CommandRunning {
public:
    /// The variables are the children's whole environment.
    explicit ShellCommandRunner(ChildEnvironment::Variables variables = ChildEnvironment::base())
        : environment(std::move(variables)) {}

    static ChildEnvironment::Variables utf8Environment() {
        return ChildEnvironment::merged({{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}});
    }

    using CommandRunning::run;
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      Seconds timeout) override;

private:
    ChildEnvironment::Variables environment;
};

} // namespace nimbrel
