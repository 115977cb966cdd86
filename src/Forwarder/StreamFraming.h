#pragma once

#include "Base/Bytes.h"

/// DNS over TCP: two bytes of length before each message.
namespace nimbrel::StreamFraming {

Bytes frame(ByteView message);

/// Gathers one message at a time from a stream that does not block. It reads no further than the message in hand,
/// so that whatever follows waits in the system until it is wanted.
class Reader {
public:
    enum class Progress { partial, complete, ended };

    /// Takes what the stream has of the message now. `ended` for a closed or failed stream, and for a length too short
    /// for a DNS header.
    Progress receive(int stream);
    /// Some of the message has come.
    bool hasBegun() const { return !bytes.empty(); }
    bool knowsLength() const { return bytes.size() >= prefixSize; }
    /// The complete message; the next one starts empty.
    Bytes take();

private:
    static constexpr std::size_t prefixSize = 2;

    std::size_t wanted() const;

    Bytes bytes;
};

} // namespace nimbrel::StreamFraming
