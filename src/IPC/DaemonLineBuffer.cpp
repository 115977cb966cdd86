#include "IPC/DaemonLineBuffer.h"

namespace nimbrel {

std::optional<DaemonReadResult> DaemonLineBuffer::next() {
    if (discarding) {
        discarding = !lines.takeLine();
        if (discarding) lines.clear();
    }
    std::size_t held = lines.size();
    if (auto line = lines.takeLine()) {
        // Whether its end came with its first bytes or long after them, a line is judged by its length alone.
        std::size_t length = held - lines.size() - 1;
        if (length > maxLineBytes) return DaemonRead::TooLong{};
        return DaemonRead::Line{std::move(*line)};
    }
    if (lines.size() <= maxLineBytes) return std::nullopt;
    lines.clear();
    discarding = true;
    return DaemonRead::TooLong{};
}

} // namespace nimbrel
