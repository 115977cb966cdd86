#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

/// One DNS server as systemd-resolved holds it. Its text is the one that resolved's own tool writes and reads:
/// "address:port#name", the port and the name only when set, an IPv6 address in brackets before a port.
struct ResolvedServer {
    std::int32_t family = AF_INET;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    std::string name;

    /// Also takes an IPv6 address with "%link" after it. Throws `std::runtime_error` in resolved's words.
    static ResolvedServer parse(std::string_view text);
    std::string text() const;
    /// Of the address, in bytes.
    std::size_t size() const { return family == AF_INET6 ? 16 : 4; }
};

} // namespace nimbrel
