#include "Platform/LineSplitter.h"

#include "Base/Text.h"

namespace nimbrel {

std::optional<std::string> LineSplitter::takeLine() {
    const std::size_t end = buffer.find('\n', scanned);
    if (end == buffer.npos) {
        scanned = buffer.size();
        return std::nullopt;
    }
    std::string line = Text::repaired({buffer.data(), end});
    if (line.ends_with('\r')) line.pop_back();
    drop(end + 1);
    return line;
}

std::optional<std::string> LineSplitter::takeRest() {
    if (buffer.empty()) return std::nullopt;
    std::string rest = Text::repaired(buffer);
    clear();
    return rest;
}

void LineSplitter::drop(std::size_t count) {
    buffer.erase(0, count);
    scanned = 0;
    // A stream lives for days; it should not keep the room of its longest line.
    if (buffer.empty()) buffer.shrink_to_fit();
}

} // namespace nimbrel
