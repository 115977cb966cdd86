#pragma once

#include <netinet/in.h>
#include <sys/un.h>

#include <functional>
#include <tl/expected.hpp>

#include "Base/Bytes.h"
#include "Base/Date.h"
#include "Base/FileDescriptor.h"
#include "Net/IPv4Address.h"

/// Blocking IPv4 exchanges with a time limit. Where an interface is named, the traffic leaves through it whatever
/// the routing table says.
namespace nimbrel::Sockets {

struct Failure {
    std::string operation;
    /// An errno value; ETIMEDOUT when the time was up.
    int code = 0;

    std::string description() const { return operation + ": " + errorText(code); }

    bool operator==(const Failure&) const = default;
};

template <class T>
using Result = tl::expected<T, Failure>;
using InterfaceName = std::optional<std::string>;

sockaddr_in socketAddress(IPv4Address address, std::uint16_t port);
IPv4Address addressOf(const sockaddr_in& address);
/// Nothing for a path of more than 103 bytes.
std::optional<sockaddr_un> unixAddress(std::string_view path);

/// A non-blocking IPv4 socket that children do not inherit.
[[nodiscard]] Result<FileDescriptor> open(int type, const InterfaceName& interface, int protocol = 0);
/// Makes the socket's traffic leave through the interface, as `open` does; false when it is not there.
bool bindToInterface(int descriptor, const std::string& name);
/// Also true when the peer has closed or the socket has an error to collect.
bool waitReadable(int descriptor, Seconds timeout);

/// Sends one datagram and returns the first reply that `accept` takes.
[[nodiscard]] Result<Bytes> udpExchange(IPv4Address server, std::uint16_t port, ByteView payload, Seconds timeout,
                                        const InterfaceName& interface, std::optional<IPv4Address> sourceAddress,
                                        const std::function<bool(ByteView)>& accept);

/// A connected, non-blocking socket.
[[nodiscard]] Result<FileDescriptor> openTCP(IPv4Address address, std::uint16_t port, Seconds timeout,
                                             const InterfaceName& interface);
[[nodiscard]] Result<void> tcpConnect(IPv4Address address, std::uint16_t port, Seconds timeout,
                                      const InterfaceName& interface);
/// For a non-blocking stream socket; never raises SIGPIPE.
[[nodiscard]] Result<void> sendAll(int descriptor, ByteView bytes, Seconds timeout);
/// Reads until the peer closes, the time is up or at least `maxBytes` have come. What came is never thrown away.
[[nodiscard]] Result<Bytes> tcpExchange(IPv4Address address, std::uint16_t port, ByteView request, Seconds timeout,
                                        const InterfaceName& interface, std::size_t maxBytes);

} // namespace nimbrel::Sockets
