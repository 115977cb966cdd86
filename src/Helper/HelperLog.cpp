#include "Helper/HelperLog.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Base/Clock.h"
#include "Logging/LogLines.h"

namespace nimbrel {
namespace {

const char* programName = "nimbrel-helper";

/// systemd names the stream that it joins to the journal, which stamps each line with the time and the program
/// itself. A program started from such a unit inherits the name along with a stream of its own, so the two must match.
bool standardErrorIsTheJournal() {
    const char* journal = std::getenv("JOURNAL_STREAM");
    struct stat stream{};
    if (!journal || ::fstat(STDERR_FILENO, &stream) != 0) return false;
    return fmt::format("{}:{}", stream.st_dev, stream.st_ino) == journal;
}

} // namespace

void HelperLog::write(std::string_view text) {
    std::string line = standardErrorIsTheJournal()
                           ? fmt::format("{}\n", text)
                           : fmt::format("{}  {}: {}\n", LogTime::string(Clock::system().now()), programName, text);
    // One call, so that the lines of two threads never mix.
    (void)::write(STDERR_FILENO, line.data(), line.size());
}

void HelperLog::nameProgram(const char* name) {
    programName = name;
}

} // namespace nimbrel
