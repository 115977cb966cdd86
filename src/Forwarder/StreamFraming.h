#pragma once

#include "Base/Bytes.h"
#include "Base/Clock.h"

/// DNS over TCP: two bytes of length before each message. No call blocks beyond its deadline.
namespace nimbrel::StreamFraming {

/// The length that the next frame announces; nothing when it is less than a DNS header.
std::optional<std::size_t> readLength(int stream, const Deadline& deadline);
std::optional<Bytes> readExact(int stream, std::size_t count, const Deadline& deadline);
bool writeFrame(int stream, ByteView message, const Deadline& deadline);

} // namespace nimbrel::StreamFraming
