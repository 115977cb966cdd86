#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Date.h"

namespace nimbrel {

/// A connection that speaks in lines of text.
class LineChannel {
public:
    virtual ~LineChannel() = default;

    /// The caller includes the line feed. True when every byte was sent.
    virtual bool write(std::string_view line) = 0;
    /// Gives up after `limit`. A channel that has sent only a part of the line closes itself.
    virtual bool writeWithin(std::string_view line, Seconds /*limit*/) { return write(line); }
    /// Without its terminator; nothing when no line came in time or the connection has ended.
    virtual std::optional<std::string> readLine(Seconds timeout) = 0;
    virtual bool isClosed() const = 0;
    virtual void close() = 0;
};

class SocketConnecting {
public:
    virtual ~SocketConnecting() = default;

    /// Connects to a Unix stream socket; null when that fails.
    virtual std::shared_ptr<LineChannel> connect(const std::string& path) = 0;
};

} // namespace nimbrel
