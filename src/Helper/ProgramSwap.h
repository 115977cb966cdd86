#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

/// Replaces several programs of one directory, all or none: unless it is committed, its end puts everything back.
/// Each name leads to a whole program at every moment. Operations give the refusal, or nothing.
class ProgramSwap {
public:
    explicit ProgramSwap(std::string binDirectory) : directory(std::move(binDirectory)) {}
    ProgramSwap(const ProgramSwap&) = delete;
    ProgramSwap& operator=(const ProgramSwap&) = delete;
    ~ProgramSwap();

    /// Lays a copy of `source` ready beside the program of that name.
    [[nodiscard]] std::optional<std::string> stage(const std::string& name, const std::string& source);
    [[nodiscard]] std::optional<std::string> swapAll();
    void commit() { committed = true; }

    /// Whether this is the name of a file that an interrupted swap or installation leaves behind.
    static bool isLeftover(std::string_view name);

private:
    struct Entry {
        std::string target;
        std::string replacement;
        /// A hard link to the previous program.
        std::string backup;
        bool hasBackup = false;
        bool swapped = false;
    };

    std::string directory;
    std::vector<Entry> entries;
    bool committed = false;
};

} // namespace nimbrel
