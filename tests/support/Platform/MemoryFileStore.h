#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "Platform/FileStoring.h"

namespace nimbrel::test {

/// Files in memory; writing needs no directory. The operations are callable from any thread, the fields are for a
/// test to use while none runs.
class MemoryFileStore final : public FileStoring {
public:
    struct File {
        std::string contents;
        int mode = 0644;
    };

    std::optional<std::string> read(const std::string& path) override;
    void write(const std::string& path, std::string_view contents, int mode) override;
    void remove(const std::string& path) override;
    std::vector<std::string> list(const std::string& directory) override;
    bool exists(const std::string& path) override;
    void ensureDirectory(const std::string& path, int mode) override;

    std::map<std::string, File> files;
    /// Each with its mode.
    std::map<std::string, int> directories;
    /// The path of every write that succeeded.
    std::vector<std::string> writes;

    /// Every write fails with ENOSPC.
    bool isFull = false;
    /// Paths whose writes fail with EACCES.
    std::set<std::string> unwritable;
    std::set<std::string> unreadable;

private:
    std::mutex lock;
};

} // namespace nimbrel::test
