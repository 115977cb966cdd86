#include "Helper/HelperLog.h"

#include <fmt/format.h>
#include <unistd.h>

#include "Base/Clock.h"
#include "Logging/LogLines.h"

namespace nimbrel {

void HelperLog::write(std::string_view text) {
    std::string line = fmt::format("{}  nimbrel-helper: {}\n", LogTime::string(Clock::system().now()), text);
    // One call, so that the lines of two threads never mix.
    (void)::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace nimbrel
