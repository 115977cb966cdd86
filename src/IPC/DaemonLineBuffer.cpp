#include "IPC/DaemonLineBuffer.h"

namespace nimbrel {

std::optional<DaemonReadResult> DaemonLineBuffer::next() {
    if (discarding) {
        discarding = !lines.takeLine();
        if (discarding) lines.clear();
    }
    if (auto line = lines.takeLine()) return DaemonRead::Line{std::move(*line)};
    if (lines.size() <= maxLineBytes) return std::nullopt;
    lines.clear();
    discarding = true;
    return DaemonRead::TooLong{};
}

} // namespace nimbrel
