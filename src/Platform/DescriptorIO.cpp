/*
 * Wraps write, read and poll so that an interrupting signal never shows up as a failure: each loop
 * tries again on EINTR. `readAll` gets that from `readSome`, and the one-descriptor `wait` from
 * the other.
 */
#include "Platform/DescriptorIO.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace nimbrel::DescriptorIO {

bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0 && errno != EINTR) return false;
        // A write may take only part: if 4 of 10 bytes went out, the next turn offers the last 6.
        if (count > 0) bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

ssize_t readSome(int descriptor, std::string& buffer) {
    std::array<char, 16384> chunk;
    ssize_t count = 0;
    do {
        count = ::read(descriptor, chunk.data(), chunk.size());
    } while (count < 0 && errno == EINTR);
    if (count > 0) buffer.append(chunk.data(), static_cast<std::size_t>(count));
    return count;
}

std::optional<std::string> readAll(int descriptor) {
    std::string contents;
    while (true) {
        const ssize_t count = readSome(descriptor, contents);
        if (count < 0) return std::nullopt;
        if (count == 0) return contents;
    }
}

bool wait(std::span<pollfd> watched, const Deadline& deadline) {
    while (true) {
        // The time left is worked out anew each turn, so repeated signals cannot stretch the wait.
        const int ready = ::poll(watched.data(), watched.size(), deadline.remainingMilliseconds());
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

bool wait(int descriptor, short events, const Deadline& deadline) {
    pollfd watched{descriptor, events};
    return wait({&watched, 1}, deadline);
}

} // namespace nimbrel::DescriptorIO
