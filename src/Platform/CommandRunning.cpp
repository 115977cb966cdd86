/*
 * Joins a command's two trimmed streams, adding no stray newline when one is empty.
 */
#include "Platform/CommandRunning.h"

#include "Base/Text.h"

namespace nimbrel {

std::string CommandResult::combined() const {
    std::vector<std::string> streams{Text::trimWhitespace(output), Text::trimWhitespace(errorOutput)};
    std::erase(streams, "");
    return Text::join(streams, "\n");
}

} // namespace nimbrel
