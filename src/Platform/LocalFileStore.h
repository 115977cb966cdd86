#pragma once

#include "Platform/FileStoring.h"

namespace nimbrel {

/// The local file system. Callable from any thread, but one process writes a path from one thread at a time.
class LocalFileStore final : public FileStoring {
public:
    std::optional<std::string> read(const std::string& path) override;
    void write(const std::string& path, std::string_view contents, int mode) override;
    void remove(const std::string& path) override;
    std::vector<std::string> list(const std::string& directory) override;
    bool exists(const std::string& path) override;
    void ensureDirectory(const std::string& path, int mode) override;
};

/// Removes the temporary files that other processes, killed in the middle of a write, have left in a directory. For
/// the only writer of the directory, or of the file in it that `onlyOf` names, to call.
void removeUnfinishedWrites(FileStoring& files, const std::string& directory,
                            const std::optional<std::string>& onlyOf = std::nullopt);

} // namespace nimbrel
