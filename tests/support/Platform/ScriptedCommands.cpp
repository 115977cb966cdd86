/*
 * Answers commands from scripts matched by a part of their line, and records each call for the
 * test to inspect. `run` takes the first script that fits, so the order kept by `on` decides.
 */
#include "support/Platform/ScriptedCommands.h"

#include "Base/Collections.h"
#include "Base/Text.h"

namespace nimbrel::test {

std::string ScriptedCommands::Call::line() const {
    return arguments.empty() ? executable : executable + " " + Text::join(arguments, " ");
}

void ScriptedCommands::on(std::string part, Script script) {
    // Inserted at the front, so a later script overrides an earlier one.
    scripts.withLock([&](auto& all) { all.emplace(all.begin(), std::move(part), std::move(script)); });
}

void ScriptedCommands::on(std::string part, CommandResult result) {
    on(std::move(part), Script([result](const Call&) { return result; }));
}

std::vector<std::string> ScriptedCommands::takeLines() {
    return mapped(recorded.take(), &Call::line);
}

CommandResult ScriptedCommands::run(const std::string& executable, const std::vector<std::string>& arguments,
                                    Seconds timeout) {
    const Call call{executable, arguments, timeout};
    // Recorded before the script is called, so a call whose script throws is still listed.
    recorded.withLock([&](auto& all) { all.push_back(call); });
    for (const auto& [part, script] : scripts.value()) {
        if (Text::contains(call.line(), part)) return script(call);
    }
    return {};
}

} // namespace nimbrel::test
