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
    /// The ids of running programs of these paths whose parent has ended, in ascending order. An earlier run may
    /// have launched one just before it was killed, too late to list it in its ledger. None where nobody can tell.
    virtual std::vector<int> orphansOf(const std::vector<std::string>& /*programPaths*/) { return {}; }
};

} // namespace nimbrel
