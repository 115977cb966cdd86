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

} // namespace nimbrel
