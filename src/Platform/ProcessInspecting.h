#pragma once

#include <string>
#include <vector>

namespace nimbrel {

class ProcessInspecting {
public:
    virtual ~ProcessInspecting() = default;

    /// Sends SIGTERM to a program that an earlier run left behind, but only while the id still belongs to a program
    /// of one of these names. True when it did.
    virtual bool terminateLeftover(int pid, const std::vector<std::string>& expectedNames) = 0;
};

} // namespace nimbrel
