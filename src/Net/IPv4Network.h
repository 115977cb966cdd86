#pragma once

#include "Net/IPv4Address.h"

namespace nimbrel {

/// A network in CIDR form; its host bits are always zero. Orders by address, then by prefix length.
class IPv4Network {
public:
    /// 0.0.0.0/0.
    constexpr IPv4Network() = default;

    /// "10.0.0.0/8", or a bare address for a /32. Host bits are refused, not cleared, and nothing is trimmed.
    static std::optional<IPv4Network> parse(std::string_view text);
    /// Nothing when host bits are set or the prefix length lies outside 0...32.
    static std::optional<IPv4Network> make(IPv4Address address, int prefixLength);
    /// Clears the host bits and clamps the prefix length.
    static constexpr IPv4Network containing(IPv4Address address, int prefixLength) {
        IPv4Network network;
        network.length = prefixLength < 0 ? 0 : prefixLength > 32 ? 32 : prefixLength;
        network.base = IPv4Address(address.value & mask(network.length));
        return network;
    }
    static constexpr IPv4Network host(IPv4Address address) { return containing(address, 32); }

    /// For a prefix length in 0...32.
    static constexpr std::uint32_t mask(int prefixLength) {
        return prefixLength == 0 ? 0 : UINT32_MAX << (32 - prefixLength);
    }
    /// What was probably meant by a text with host bits: "10.0.0.0/8" for "10.1.2.3/8".
    static std::optional<std::string> canonicalSuggestion(std::string_view text);

    IPv4Address address() const { return base; }
    int prefixLength() const { return length; }
    IPv4Address netmask() const { return IPv4Address(mask(length)); }
    IPv4Address first() const { return base; }
    IPv4Address last() const { return IPv4Address(base.value | ~mask(length)); }
    bool isHost() const { return length == 32; }

    bool contains(IPv4Address other) const { return (other.value & mask(length)) == base.value; }
    bool contains(IPv4Network other) const { return other.length >= length && contains(other.base); }
    bool overlaps(IPv4Network other) const { return contains(other.base) || other.contains(base); }

    /// Always with the prefix.
    std::string cidr() const;
    /// Without the prefix for a /32.
    std::string description() const;

    auto operator<=>(const IPv4Network&) const = default;

    Json toJson() const;
    static IPv4Network fromJson(const JsonReader& reader);

    static const IPv4Network loopback;
    static const IPv4Network linkLocal;
    static const IPv4Network multicast;
    static const std::array<IPv4Network, 4> privateRanges;
    static const std::array<IPv4Network, 7> reserved;
    /// Together the halves cover everything and still beat a default route.
    static const IPv4Network lowerHalf;
    static const IPv4Network upperHalf;

private:
    IPv4Address base;
    int length = 0;
};

inline constexpr IPv4Network IPv4Network::loopback = containing({127, 0, 0, 0}, 8);
inline constexpr IPv4Network IPv4Network::linkLocal = containing({169, 254, 0, 0}, 16);
inline constexpr IPv4Network IPv4Network::multicast = containing({224, 0, 0, 0}, 4);
inline constexpr std::array<IPv4Network, 4> IPv4Network::privateRanges = {
    containing({10, 0, 0, 0}, 8),
    containing({172, 16, 0, 0}, 12),
    containing({192, 168, 0, 0}, 16),
    containing({100, 64, 0, 0}, 10),
};
inline constexpr std::array<IPv4Network, 7> IPv4Network::reserved = {
    containing({0, 0, 0, 0}, 8),     containing({192, 0, 0, 0}, 24),    containing({192, 0, 2, 0}, 24),
    containing({198, 18, 0, 0}, 15), containing({198, 51, 100, 0}, 24), containing({203, 0, 113, 0}, 24),
    containing({240, 0, 0, 0}, 4),
};
inline constexpr IPv4Network IPv4Network::lowerHalf = containing({0, 0, 0, 0}, 1);
inline constexpr IPv4Network IPv4Network::upperHalf = containing({128, 0, 0, 0}, 1);

} // namespace nimbrel

template <>
struct std::hash<nimbrel::IPv4Network> {
    std::size_t operator()(nimbrel::IPv4Network network) const noexcept {
        return std::size_t{network.address().value} << 6 | static_cast<std::size_t>(network.prefixLength());
    }
};
