#include "Forwarder/StreamFraming.h"

#include <sys/socket.h>

#include "Base/Collections.h"
#include "DNS/DNSMessage.h"
#include "Platform/Sockets.h"

namespace nimbrel::StreamFraming {

std::optional<std::size_t> readLength(int stream, const Deadline& deadline) {
    auto prefix = readExact(stream, 2, deadline);
    if (!prefix) return std::nullopt;
    std::size_t length = DNSMessage::read16(*prefix, 0);
    return length < DNSMessage::headerSize ? std::nullopt : std::optional(length);
}

std::optional<Bytes> readExact(int stream, std::size_t count, const Deadline& deadline) {
    Bytes bytes(count);
    for (std::size_t filled = 0; filled < count;) {
        if (deadline.expired() || !Sockets::waitReadable(stream, deadline.remaining())) return std::nullopt;
        ssize_t received = ::recv(stream, &bytes[filled], count - filled, MSG_DONTWAIT);
        if (received > 0) {
            filled += static_cast<std::size_t>(received);
        } else if (received == 0 || (errno != EINTR && errno != EAGAIN)) {
            return std::nullopt;
        }
    }
    return bytes;
}

bool writeFrame(int stream, ByteView message, const Deadline& deadline) {
    Bytes frame;
    DNSMessage::append16(frame, static_cast<std::uint16_t>(message.size()));
    append(frame, message);
    return Sockets::sendAll(stream, frame, deadline.remaining()).has_value();
}

} // namespace nimbrel::StreamFraming
