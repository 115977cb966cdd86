#pragma once

#include <string>
#include <vector>

#include "Base/Date.h"

namespace nimbrel {

struct CommandResult {
    static constexpr int notStarted = -1;
    static constexpr int timedOut = -2;

    /// The exit status, 128 plus the signal that ended the program, or one of the two above.
    int status = 0;
    std::string output;
    /// Holds the runner's own text when the status is negative.
    std::string errorOutput;

    bool succeeded() const { return status == 0; }
    /// Both streams, trimmed, for logs and messages.
    std::string combined() const;

    bool operator==(const CommandResult&) const = default;
};

/// Runs short system commands, without a shell. May be called from any thread.
class CommandRunning {
public:
    virtual ~CommandRunning() = default;

    /// Blocks until the command ends or its time is up. Every failure is a result.
    virtual CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                              Seconds timeout) = 0;

    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments) {
        return run(executable, arguments, 15);
    }
};

} // namespace nimbrel
