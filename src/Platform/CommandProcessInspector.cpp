#include "Platform/CommandProcessInspector.h"

#include <algorithm>

#include "Base/Text.h"

namespace nimbrel {

bool CommandProcessInspector::terminateLeftover(int pid, const std::vector<std::string>& expectedNames) {
    // The id comes from a file. To kill, 1 is init and anything lower is a whole group of processes.
    if (pid <= 1) return false;
    constexpr Seconds timeout = 5;
    const std::string id = std::to_string(pid);
    const std::string program = commands->run("/bin/ps", {"-p", id, "-o", "comm="}, timeout).output;
    const auto isExpected = [&](const std::string& name) { return !name.empty() && Text::contains(program, name); };
    if (std::ranges::none_of(expectedNames, isExpected)) return false;
    commands->run("/bin/kill", {"-" + signalName, id}, timeout);
    return true;
}

} // namespace nimbrel
