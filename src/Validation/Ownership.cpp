/*
 * Collects which networks and domains each connection or the direct list claims, and where the
 * servers of profiles and exits stand. Entries follow the configuration, profiles before exits,
 * and the direct list's claims are appended last. Repeats are kept, so that clashes between
 * records can still be seen.
 */
#include "Validation/Ownership.h"

#include "Localization/L10n.h"

namespace nimbrel {

// Stands in the instrumental case, to follow "занят" in the messages on lists. A missing id is
// what marks the direct list, so the name is not used then.
std::string AddressOwner::phrase() const {
    return profileID ? tr("подключением «%@»", name) : tr("списком «Прямо в интернет»");
}

namespace ConfigurationValidator {
namespace {

// The host is tried both as an address and as a name. One that is empty or malformed still gets an
// entry, with neither of them set.
void addServer(Ownership& map, const std::string& host, UUID id, std::string phrase) {
    map.servers.push_back({IPv4Address::parse(host), DomainName::parse(host), id, std::move(phrase)});
}

template <class Lists>
void addClaims(Ownership& map, const Lists& lists, const AddressOwner& owner) {
    for (IPv4Network network : lists.networks()) map.networks.push_back({network, owner});
    for (DomainName& domain : lists.domainNames()) map.domains.push_back({std::move(domain), owner});
}

Ownership ofConnections(const NimbrelConfiguration& configuration, std::optional<UUID> excluding) {
    Ownership map;
    for (const InternalProfile& profile : configuration.profiles) {
        std::string name = profile.displayName();
        addServer(map, profile.host, profile.id, tr("адрес сервера подключения «%@»", name));
        // With no id to exclude, the comparison is true for every profile. The server was added
        // above in any case, so exclusion never hides it.
        if (profile.id != excluding) addClaims(map, profile, AddressOwner::profile(profile.id, name));
    }
    for (const ExitProfile& exit : configuration.exits) {
        // Exits add a server only; they claim no networks or domains.
        addServer(map, exit.endpointHost, exit.id, tr("адрес сервера выхода «%@»", exit.displayName()));
    }
    return map;
}

} // namespace

Ownership ownership(const NimbrelConfiguration& configuration, std::optional<UUID> excluding) {
    Ownership map = ofConnections(configuration, excluding);
    addClaims(map, configuration.directList, AddressOwner::directList());
    return map;
}

// For checking the direct list, whose own entries must not count against it.
Ownership profileOwnership(const NimbrelConfiguration& configuration) {
    return ofConnections(configuration, std::nullopt);
}

} // namespace ConfigurationValidator
} // namespace nimbrel
