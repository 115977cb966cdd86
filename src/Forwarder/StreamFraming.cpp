/*
 * Puts the length prefix before outgoing messages and strips it from incoming ones. The reader's
 * state is its byte buffer alone: how full it is tells whether length or body comes next.
 */
#include "Forwarder/StreamFraming.h"

#include <sys/socket.h>

#include <cerrno>

#include "Base/Collections.h"
#include "DNS/DNSMessage.h"

namespace nimbrel::StreamFraming {

Bytes frame(ByteView message) {
    Bytes framed;
    framed.reserve(message.size() + 2);
    DNSMessage::append16(framed, static_cast<std::uint16_t>(message.size()));
    append(framed, message);
    return framed;
}

std::size_t Reader::wanted() const {
    // With a length of 40 and 12 bytes held, prefix included, 2 + 40 - 12 = 30 are still wanted.
    if (!knowsLength()) return prefixSize - bytes.size();
    return prefixSize + DNSMessage::read16(bytes, 0) - bytes.size();
}

Reader::Progress Reader::receive(int stream) {
    while (true) {
        std::size_t filled = bytes.size();
        std::size_t count = wanted();
        bytes.resize(filled + count);
        ssize_t received = ::recv(stream, &bytes[filled], count, MSG_DONTWAIT);
        // Cut back to what came; a failed read's -1 counts as 0, so no padding passes for message
        // bytes.
        bytes.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(received, 0)));
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && errno == EAGAIN) return Progress::partial;
        // Zero means the peer closed, even in mid-message.
        if (received <= 0) return Progress::ended;
        if (bytes.size() == prefixSize && DNSMessage::read16(bytes, 0) < DNSMessage::headerSize) return Progress::ended;
        if (knowsLength() && wanted() == 0) return Progress::complete;
    }
}

Bytes Reader::take() {
    Bytes message(bytes.begin() + prefixSize, bytes.end());
    bytes.clear();
    return message;
}

} // namespace nimbrel::StreamFraming
