#include "Models/InternalProfile.h"

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Localization/L10n.h"
#include "Models/CertificateFingerprint.h"

namespace nimbrel {

BOOST_DESCRIBE_STRUCT(InternalProfile, (),
                      (id, name, host, port, username, realm, trustedCertificates, addresses, domains, dnsServer,
                       checkOverrides, tcpProbeAddress, tcpProbePort, viaExit, singleDevice))

std::string InternalProfile::displayName() const {
    if (std::string given = Text::trimBlanks(name); !given.empty()) return given;
    return host.empty() ? tr("Без названия") : host;
}

std::vector<IPv4Network> InternalProfile::networks() const {
    return compactMapped(addresses, IPv4Network::parse);
}

std::vector<DomainName> InternalProfile::domainNames() const {
    return compactMapped(domains, DomainName::parse);
}

Json InternalProfile::toJson() const {
    Json json = encodeFields(*this);
    if (!viaExit) json.remove("viaExit");
    if (!singleDevice) json.remove("singleDevice");
    return json;
}

InternalProfile InternalProfile::fromJson(const JsonReader& reader) {
    // The certificates are read before the id, so that a file broken in both places is reported by them.
    auto trusted =
        reader.optional<std::vector<std::string>>("trustedCertificates").value_or(std::vector<std::string>{});
    if (trusted.empty()) {
        if (auto legacy = reader.optional<std::string>("peerFingerprint")) {
            trusted = CertificateFingerprint::normalizedList(*legacy);
        }
    }
    auto id = reader.required<UUID>("id");
    auto profile = decodeFields<InternalProfile>(reader);
    profile.id = id;
    profile.trustedCertificates = std::move(trusted);
    return profile;
}

} // namespace nimbrel
