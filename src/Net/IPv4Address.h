#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "Base/Describe.h"

namespace nimbrel {

struct IPv4Address {
    /// In host order: the first dotted part is the most significant byte.
    std::uint32_t value = 0;

    constexpr IPv4Address() = default;
    constexpr explicit IPv4Address(std::uint32_t bits) : value(bits) {}
    constexpr IPv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
        : value(std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d) {}

    /// Four decimal parts without leading zeros, which other programs read as octal. Nothing is trimmed.
    static std::optional<IPv4Address> parse(std::string_view text);

    std::array<std::uint8_t, 4> octets() const;
    std::string description() const;

    bool isUnspecified() const { return value == 0; }
    bool isBroadcast() const { return value == UINT32_MAX; }
    bool isLoopback() const;
    bool isLinkLocal() const;
    bool isMulticast() const;
    bool isPrivate() const;
    bool isPublic() const;

    auto operator<=>(const IPv4Address&) const = default;

    Json toJson() const;
    static IPv4Address fromJson(const JsonReader& reader);
};

} // namespace nimbrel

template <>
struct std::hash<nimbrel::IPv4Address> {
    std::size_t operator()(nimbrel::IPv4Address address) const noexcept { return address.value; }
};
