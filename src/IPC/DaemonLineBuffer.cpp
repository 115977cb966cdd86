#include "IPC/DaemonLineBuffer.h"

#include "Base/Text.h"

namespace nimbrel {

std::optional<DaemonReadResult> DaemonLineBuffer::next() {
    if (discarding) {
        std::size_t end = buffer.find('\n');
        discarding = end == std::string::npos;
        drop(discarding ? buffer.size() : end + 1);
    }
    if (std::size_t end = buffer.find('\n', scanned); end != std::string::npos) {
        std::string_view text(buffer.data(), end);
        if (text.ends_with('\r')) text.remove_suffix(1);
        DaemonRead::Line line{Text::repaired(text)};
        drop(end + 1);
        return line;
    }
    scanned = buffer.size();
    if (scanned <= maxLineBytes) return std::nullopt;
    drop(buffer.size());
    discarding = true;
    return DaemonRead::TooLong{};
}

void DaemonLineBuffer::drop(std::size_t count) {
    buffer.erase(0, count);
    scanned = 0;
    // A connection lives for days; it should not keep the room of its longest line.
    if (buffer.empty()) buffer.shrink_to_fit();
}

} // namespace nimbrel
