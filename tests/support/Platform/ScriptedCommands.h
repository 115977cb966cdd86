#pragma once

#include <functional>

#include "Base/LockedBox.h"
#include "Platform/CommandRunning.h"

namespace nimbrel::test {

/// Runs nothing. A command without a script succeeds in silence. Callable from any thread.
class ScriptedCommands final : public CommandRunning {
public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        Seconds timeout = 0;

        /// The program and its arguments, joined by spaces.
        std::string line() const;
    };
    using Script = std::function<CommandResult(const Call&)>;

    /// Answers the commands whose line contains `part`. The latest script that fits wins.
    void on(std::string part, Script script);
    void on(std::string part, CommandResult result);

    std::vector<Call> calls() const { return recorded.value(); }
    /// The lines of the commands run since the last time this was asked.
    std::vector<std::string> takeLines();

    using CommandRunning::run;
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      Seconds timeout) override;

private:
    LockedBox<std::vector<std::pair<std::string, Script>>> scripts;
    LockedBox<std::vector<Call>> recorded;
};

} // namespace nimbrel::test
