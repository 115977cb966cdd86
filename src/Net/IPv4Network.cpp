#include "Net/IPv4Network.h"

#include "Base/JsonCoding.h"
#include "Localization/L10n.h"

namespace nimbrel {

std::optional<IPv4Network> IPv4Network::parse(std::string_view text) {
    std::size_t slash = text.find('/');
    auto address = IPv4Address::parse(text.substr(0, slash));
    if (!address) return std::nullopt;
    if (slash == text.npos) return host(*address);

    std::string_view digits = text.substr(slash + 1);
    auto prefixLength = Text::parseInteger(digits);
    if (!prefixLength || digits.size() > 2 || !Text::isASCIIDigit(digits[0])) return std::nullopt;
    return make(*address, static_cast<int>(*prefixLength));
}

std::optional<IPv4Network> IPv4Network::make(IPv4Address address, int prefixLength) {
    IPv4Network network = containing(address, prefixLength);
    if (network.base != address || network.length != prefixLength) return std::nullopt;
    return network;
}

std::optional<std::string> IPv4Network::canonicalSuggestion(std::string_view text) {
    auto pieces = Text::splitNonEmpty(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    auto address = IPv4Address::parse(pieces[0]);
    auto prefixLength = Text::parseInteger(pieces[1]);
    if (!address || !prefixLength || *prefixLength < 0 || *prefixLength > 32) return std::nullopt;

    IPv4Network masked = containing(*address, static_cast<int>(*prefixLength));
    if (masked.base == *address) return std::nullopt;
    return masked.cidr();
}

std::string IPv4Network::cidr() const {
    return base.description() + "/" + std::to_string(length);
}

std::string IPv4Network::description() const {
    return isHost() ? base.description() : cidr();
}

Json IPv4Network::toJson() const {
    return Json(description());
}

IPv4Network IPv4Network::fromJson(const JsonReader& reader) {
    if (auto network = parse(reader.text())) return *network;
    reader.corrupted(tr("Не сеть IPv4: %@", reader.text()));
}

} // namespace nimbrel
