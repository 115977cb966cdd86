/*
 * Converts IPv4 addresses between dotted text and one 32-bit number, first octet highest, and
 * sorts them into ranges. Parsing is strict and yields nothing on malformed text. The range checks
 * rely on the networks defined in IPv4Network, and JSON uses the dotted form.
 */
#include "Net/IPv4Address.h"

#include <fmt/format.h>

#include <algorithm>

#include "Base/JsonCoding.h"
#include "Localization/L10n.h"
#include "Net/IPv4Network.h"

namespace nimbrel {
namespace {

// Accepts "0" but not "01", so an octet has a single spelling. The limit of three digits keeps the
// sum at 999 or less before the check against 255.
std::optional<std::uint32_t> parseOctet(std::string_view digits) {
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint32_t octet = 0;
    for (char digit : digits) {
        if (!Text::isASCIIDigit(digit)) return std::nullopt;
        octet = octet * 10 + (digit - '0');
    }
    return octet <= 255 ? std::optional(octet) : std::nullopt;
}

bool liesIn(const auto& networks, IPv4Address address) {
    return std::ranges::any_of(networks, [&](IPv4Network network) { return network.contains(address); });
}

} // namespace

std::optional<IPv4Address> IPv4Address::parse(std::string_view text) {
    // Exactly three dots are required up front, because the loop reads four parts and would ignore
    // a fifth.
    if (std::ranges::count(text, '.') != 3) return std::nullopt;
    std::uint32_t bits = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t dot = text.find('.');
        auto octet = parseOctet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        bits = bits << 8 | *octet;
        // The last part has no dot after it, so nothing is removed then.
        if (dot != text.npos) text.remove_prefix(dot + 1);
    }
    return IPv4Address(bits);
}

std::array<std::uint8_t, 4> IPv4Address::octets() const {
    // The cast keeps the low eight bits of the shifted value.
    auto octet = [&](int shift) { return static_cast<std::uint8_t>(value >> shift); };
    return {octet(24), octet(16), octet(8), octet(0)};
}

std::string IPv4Address::description() const {
    auto [a, b, c, d] = octets();
    return fmt::format("{}.{}.{}.{}", a, b, c, d);
}

bool IPv4Address::isLoopback() const {
    return IPv4Network::loopback.contains(*this);
}

bool IPv4Address::isLinkLocal() const {
    return IPv4Network::linkLocal.contains(*this);
}

bool IPv4Address::isMulticast() const {
    return IPv4Network::multicast.contains(*this);
}

bool IPv4Address::isPrivate() const {
    return liesIn(IPv4Network::privateRanges, *this);
}

// Public means outside every range listed here, so a network added to the reserved list changes
// this result too.
bool IPv4Address::isPublic() const {
    // The reserved ranges hold the unspecified and the broadcast address.
    return !isLoopback() && !isLinkLocal() && !isMulticast() && !isPrivate() && !liesIn(IPv4Network::reserved, *this);
}

Json IPv4Address::toJson() const {
    return Json(description());
}

IPv4Address IPv4Address::fromJson(const JsonReader& reader) {
    if (auto address = parse(reader.text())) return *address;
    reader.corrupted(tr("Не IPv4-адрес: %@", reader.text()));
}

} // namespace nimbrel
