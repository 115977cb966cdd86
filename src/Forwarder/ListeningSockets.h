#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <tl/expected.hpp>

#include "Base/Bytes.h"
#include "Base/FileDescriptor.h"
#include "Net/IPv4Address.h"

namespace nimbrel {

/// A UDP and a TCP socket on one address and port. Any number of threads may wait on them while another closes them.
class ListeningSockets {
public:
    using Buffer = std::array<std::uint8_t, 4096>;
    using Endpoint = std::pair<IPv4Address, std::uint16_t>;

    struct Datagram {
        /// Points into the receiver's buffer.
        ByteView message;
        sockaddr_in sender{};
    };

    /// Port 0 lets the system choose. The error is the system's text.
    static tl::expected<std::unique_ptr<ListeningSockets>, std::string> bind(IPv4Address address, std::uint16_t port,
                                                                             int backlog);
    ListeningSockets(FileDescriptor datagrams, FileDescriptor streams, std::uint16_t port);

    std::uint16_t port() const { return boundPort; }
    bool isOpen() const { return open; }
    /// Where the UDP and then the TCP socket listen, as the system reports it; empty once closed.
    std::vector<Endpoint> endpoints();

    /// Nothing after a second of silence, and at once when closed.
    std::optional<Datagram> receive(Buffer& buffer);
    /// Likewise, with an empty descriptor.
    FileDescriptor accept();
    /// Does nothing when closed.
    void send(ByteView message, const sockaddr_in& client);

    /// The port is free when this returns.
    void close();

private:
    /// Shared while a descriptor is in use, so that its number is never closed and reused under a call.
    std::shared_mutex inUse;
    std::atomic<bool> open = true;
    FileDescriptor udp;
    FileDescriptor tcp;
    std::uint16_t boundPort;
};

} // namespace nimbrel
