#include "Parsing/BSDRouteText.h"

#include "Parsing/OutputLines.h"
#include "Parsing/PhysicalInterface.h"

namespace nimbrel::BSDRouteText {
namespace {

constexpr std::array<std::string_view, 7> fullTunnelDestinations = {"default",     "0/1",     "128.0/1", "0.0.0.0/1",
                                                                    "128.0.0.0/1", "0.0.0.0", "0/0"};

std::optional<int> numberUpTo(std::string_view text, int highest) {
    const auto number = Text::parseInteger(text);
    if (!number || !Text::consistsOf(text, Text::isASCIIDigit) || *number > highest) return std::nullopt;
    return static_cast<int>(*number);
}

int classfulLength(IPv4Address address) {
    const int first = address.octets().front();
    if (first < 128) return 8;
    return first < 192 ? 16 : 24;
}

} // namespace

std::optional<IPv4Network> parseDestination(std::string_view text) {
    if (text == "default") return IPv4Network();
    const std::size_t slash = text.find('/');
    const auto octets = Text::split(text.substr(0, slash), '.');
    if (octets.size() > 4) return std::nullopt;

    IPv4Address address;
    for (std::size_t index = 0; index < octets.size(); ++index) {
        const auto octet = numberUpTo(octets[index], 255);
        if (!octet) return std::nullopt;
        address.value |= static_cast<std::uint32_t>(*octet) << (24 - 8 * index);
    }
    if (slash == text.npos) return IPv4Network::make(address, octets.size() == 4 ? 32 : classfulLength(address));
    const auto length = numberUpTo(text.substr(slash + 1), 32);
    return length ? IPv4Network::make(address, *length) : std::nullopt;
}

std::optional<KernelRoute> route(const std::string& destination, const std::string& gateway, std::string_view flags,
                                 const std::string& interface) {
    const auto network = parseDestination(destination);
    if (!network) return std::nullopt;
    const auto nextHop = IPv4Address::parse(gateway);
    auto kind = KernelRoute::Kind::link;
    if (contains(flags, 'R') || contains(flags, 'B')) {
        kind = KernelRoute::Kind::reject;
    } else if (contains(flags, 'G') && nextHop) {
        kind = KernelRoute::Kind::gateway;
    }
    return KernelRoute(*network, kind, interface, nextHop, contains(flags, 'I'), destination, gateway);
}

RoutingTable parseNetstat(std::string_view output) {
    std::vector<KernelRoute> routes;
    bool inTable = false;
    for (const std::string& line : OutputLines::trimmed(output)) {
        const auto columns = Text::splitNonEmpty(line, Text::isBlank);
        if (columns.empty()) continue;
        if (columns[0] == "Internet6:") break;
        if (columns[0] == "Destination") {
            inTable = true;
        } else if (inTable && columns.size() >= 4) {
            if (auto row = route(columns[0], columns[1], columns[2], columns[3])) routes.push_back(std::move(*row));
        }
    }
    return RoutingTable(std::move(routes));
}

std::optional<RouteLookup> parseRouteGet(std::string_view output) {
    using OutputLines::valueOf;
    const auto fields = OutputLines::fields(OutputLines::trimmed(output));
    if (!fields.contains("destination")) return std::nullopt;
    const auto flags = Text::splitNonEmpty(valueOf(fields, "flags").value_or(""), [](char32_t scalar) {
        return scalar == '<' || scalar == ',' || scalar == '>';
    });
    return RouteLookup{
        .interface = valueOf(fields, "interface"),
        .gateway = valueOf(fields, "gateway"),
        .isReject = contains(flags, "REJECT") || contains(flags, "BLACKHOLE"),
        .label = valueOf(fields, "destination"),
    };
}

bool isTunnelName(const std::string& interface) {
    return !PhysicalInterface::isPhysical(interface) && !interface.starts_with("lo");
}

std::vector<KernelRoute> foreignFullTunnel(const std::vector<KernelRoute>& routes,
                                           const std::set<std::string>& ourInterfaces,
                                           const std::function<bool(const std::string&)>& isTunnel) {
    std::vector<KernelRoute> foreign;
    std::ranges::copy_if(routes, std::back_inserter(foreign), [&](const KernelRoute& entry) {
        // The destination's text is made last: a large table's routes mostly fail the other tests first.
        return !entry.isScoped && isTunnel(entry.interface) && !ourInterfaces.contains(entry.interface) &&
               contains(fullTunnelDestinations, entry.label());
    });
    return foreign;
}

} // namespace nimbrel::BSDRouteText
