#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/LineSplitter.h"

namespace nimbrel {

namespace DaemonRead {

/// Valid UTF-8, without its terminator.
struct Line {
    std::string text;
    bool operator==(const Line&) const = default;
};

struct Timeout {
    bool operator==(const Timeout&) const = default;
};

struct Closed {
    bool operator==(const Closed&) const = default;
};

/// Reported once; the rest of that line is dropped as it comes.
struct TooLong {
    bool operator==(const TooLong&) const = default;
};

} // namespace DaemonRead

using DaemonReadResult = std::variant<DaemonRead::Line, DaemonRead::Timeout, DaemonRead::Closed, DaemonRead::TooLong>;

/// Cuts a byte stream into lines, and never holds much more than `maxLineBytes` of an unfinished one.
class DaemonLineBuffer {
public:
    explicit DaemonLineBuffer(std::size_t limit) : maxLineBytes(limit) {}

    void append(std::string_view bytes) { lines.append(bytes); }
    bool isEmpty() const { return lines.size() == 0; }
    /// Of a line that has not ended yet, once `next` has given nothing.
    std::size_t pendingBytes() const { return lines.size(); }
    std::size_t limit() const { return maxLineBytes; }
    /// A `Line`, `TooLong`, or nothing when more bytes are needed. Call it after each `append` until it gives nothing.
    std::optional<DaemonReadResult> next();

private:
    LineSplitter lines;
    bool discarding = false;
    std::size_t maxLineBytes;
};

} // namespace nimbrel
