#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class FileStoreError : public std::runtime_error {
public:
    FileStoreError(std::string failedPath, std::string failedOperation, int errorNumber);

    std::string path;
    /// "open", "write", "rename" or "mkdir".
    std::string operation;
    int code;
};

/// Paths are absolute.
class FileStoring {
public:
    virtual ~FileStoring() = default;

    /// Nothing when the file is missing, unreadable or not UTF-8; `exists` tells the first from the others.
    virtual std::optional<std::string> read(const std::string& path) = 0;
    /// Replaces the file as a whole, and returns once the contents are on the disk. Throws `FileStoreError`.
    virtual void write(const std::string& path, std::string_view contents, int mode) = 0;
    /// A failure is ignored.
    virtual void remove(const std::string& path) = 0;
    /// The names in a directory, ascending; none when it cannot be read.
    virtual std::vector<std::string> list(const std::string& directory) = 0;
    virtual bool exists(const std::string& path) = 0;
    /// Creates the parents too; an existing directory keeps its mode. Throws `FileStoreError`.
    virtual void ensureDirectory(const std::string& path, int mode) = 0;
};

} // namespace nimbrel
