/*
 * Appends lines to a file that it opens at first need, and shifts the file into numbered
 * generations when the next line would pass the limit. The public methods take the lock; open and
 * rotate rely on their caller holding it, and locking again there would deadlock. The size is
 * tracked in memory and read from the file only on opening.
 */
#include "Logging/RotatingLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "Platform/DescriptorIO.h"

namespace nimbrel {

void RotatingLogFile::append(std::string line) {
    if (!line.ends_with('\n')) line += '\n';
    const std::lock_guard guard(lock);
    if (!handle) open();
    // An empty file is not rotated, so a line longer than the whole limit is still written, alone
    // at first.
    if (size > 0 && size + std::ssize(line) > maxBytes) rotate();
    if (handle && DescriptorIO::writeAll(handle.get(), line)) size += std::ssize(line);
}

void RotatingLogFile::removeRotated() {
    const std::lock_guard guard(lock);
    // ".1" is removed even when no generations are kept.
    for (int index = 1; index <= std::max(rotatedCount, 1); ++index) ::unlink(LogFiles::rotated(path, index).c_str());
}

void RotatingLogFile::close() {
    const std::lock_guard guard(lock);
    // The next append opens the file again.
    handle.reset();
}

void RotatingLogFile::open() {
    constexpr int appending = O_WRONLY | O_APPEND | O_CLOEXEC;
    constexpr mode_t mode = 0644;
    // O_EXCL makes this succeed only for a new file, so the mode is set just once and an existing
    // file keeps its own.
    handle.reset(::open(path.c_str(), appending | O_CREAT | O_EXCL, mode));
    if (handle) {
        // The application reads the logs, whatever the helper's umask.
        ::fchmod(handle.get(), mode);
    } else {
        handle.reset(::open(path.c_str(), appending));
    }
    // A file left by an earlier run counts towards the limit with its present length.
    size = handle ? std::max<std::int64_t>(::lseek(handle.get(), 0, SEEK_END), 0) : 0;
}

void RotatingLogFile::rotate() {
    const auto generation = [&](int index) { return index < 1 ? path : LogFiles::rotated(path, index); };
    handle.reset();
    ::unlink(generation(rotatedCount).c_str());
    // Goes from the oldest down, so each name is free before it is taken: ".3" to ".4", and last
    // the current file to ".1". With no generations the unlink above has removed the current file
    // itself.
    for (int index = rotatedCount; index >= 1; --index)
        ::rename(generation(index - 1).c_str(), generation(index).c_str());
    open();
}

} // namespace nimbrel
