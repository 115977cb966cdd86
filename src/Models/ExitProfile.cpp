#include "Models/ExitProfile.h"

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Localization/L10n.h"
#include "Models/CountryInfo.h"

namespace nimbrel {

BOOST_DESCRIBE_STRUCT(ExitProfile, (),
                      (id, name, countryCode, endpointHost, endpointPort, serverPublicKey, tunnelAddress, dnsServers,
                       mtu, persistentKeepalive, checkOverrides, mask, vpsMask))

std::string ExitProfile::displayName() const {
    if (std::string given = Text::trimBlanks(name); !given.empty()) return given;
    if (auto country = CountryInfo::name(countryCode)) return *country;
    return endpointHost.empty() ? tr("Выход") : endpointHost;
}

std::optional<IPv4Address> ExitProfile::tunnelIPv4() const {
    auto pieces = Text::splitNonEmpty(tunnelAddress, '/');
    return pieces.empty() ? std::nullopt : IPv4Address::parse(Text::trimBlanks(pieces.front()));
}

std::vector<IPv4Address> ExitProfile::dnsAddresses() const {
    return compactMapped(dnsServers, IPv4Address::parse);
}

Json ExitProfile::toJson() const {
    Json json = encodeFields(*this);
    if (mask) json.remove("mask");
    return json;
}

ExitProfile ExitProfile::fromJson(const JsonReader& reader) {
    auto id = reader.required<UUID>("id");
    auto exit = decodeFields<ExitProfile>(reader);
    exit.id = id;
    return exit;
}

} // namespace nimbrel
