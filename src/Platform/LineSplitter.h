#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

/// Cuts a byte stream into lines of valid UTF-8, searching no byte twice.
class LineSplitter {
public:
    void append(std::string_view bytes) { buffer += bytes; }
    /// The bytes that have not been given out yet.
    std::size_t size() const { return buffer.size(); }

    /// The next complete line, without its "\n" or "\r\n".
    std::optional<std::string> takeLine();
    /// At the end of the stream: the unfinished last line as it is, if there is one.
    std::optional<std::string> takeRest();
    void clear() { drop(buffer.size()); }

private:
    void drop(std::size_t count);

    std::string buffer;
    /// So many bytes at the front are known to hold no line break.
    std::size_t scanned = 0;
};

} // namespace nimbrel
