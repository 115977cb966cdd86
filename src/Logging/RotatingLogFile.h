#pragma once

#include <mutex>

#include "Base/FileDescriptor.h"
#include "Logging/LogFiles.h"

namespace nimbrel {

/// A text file that grows by whole lines and is bounded by rotation. Callable from any thread.
class RotatingLogFile {
public:
    explicit RotatingLogFile(std::string filePath, std::int64_t sizeLimit = LogFiles::maxBytes,
                             int generations = LogFiles::rotatedCount)
        : path(std::move(filePath)), maxBytes(sizeLimit), rotatedCount(generations) {}

    /// A line that cannot be written is dropped; the next one tries again.
    void append(std::string line);
    /// Deletes the older generations and leaves the current file alone.
    void removeRotated();
    void close();

private:
    void open();
    void rotate();

    const std::string path;
    const std::int64_t maxBytes;
    const int rotatedCount;

    std::mutex lock;
    FileDescriptor handle;
    std::int64_t size = 0;
};

} // namespace nimbrel
