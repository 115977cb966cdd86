/*
 * Merges the entries of the enabled sets into the stored direct list, giving way to what the
 * profiles claim. compose gathers the set values once, then passes them to an address half and a
 * domain half, each of which picks out the values it can parse. engineView replaces the list with
 * the merged one and clears the set settings.
 */
#include "DirectSets/DirectListComposer.h"

#include <unordered_set>

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Net/NetworkIndex.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {
namespace {

using ConfigurationValidator::Ownership;

std::vector<std::string> enabledSetValues(const NimbrelConfiguration& configuration) {
    std::vector<std::string> values;
    auto take = [&](const std::vector<DirectEntry>& entries) {
        for (const DirectEntry& entry : entries) values.push_back(Text::trimBlanks(entry.value));
    };
    for (const OwnDirectSet& set : configuration.direct.ownSets) {
        if (set.enabled) take(set.entries);
    }
    for (const CatalogSet& set : activeCatalogSets(configuration)) take(set.entries);
    return values;
}

std::vector<std::string> composeAddresses(const std::vector<std::string>& stored, const std::vector<std::string>& extra,
                                          const Ownership& profiles) {
    NetworkIndex claimed;
    for (const Ownership::Network& claim : profiles.networks) claimed.add(claim.network);

    NetworkIndex kept;
    auto keep = [&](IPv4Network network) {
        if (!kept.firstEqual(network)) kept.add(network);
    };
    for (const std::string& line : stored) {
        // Stored networks are kept even when a profile claims them; the checks below apply to set
        // entries alone.
        if (auto network = IPv4Network::parse(Text::trimBlanks(line))) keep(*network);
    }
    for (IPv4Network network : compactMapped(extra, IPv4Network::parse)) {
        if (DirectListComposer::usable(network) && !claimed.firstOverlapping(network)) keep(network);
    }
    auto widest = filtered(kept.networks(), [&](IPv4Network network) { return !kept.hasWider(network); });
    return mapped(widest, &IPv4Network::description);
}

std::vector<std::string> composeDomains(std::vector<std::string> domains, const std::vector<std::string>& extra,
                                        const Ownership& profiles) {
    std::unordered_set<DomainName> known;
    for (const Ownership::Domain& claim : profiles.domains) known.insert(claim.domain);
    // Stored names only seed the set of known names; their own lines are returned unchanged.
    for (DomainName& name : compactMapped(domains, DomainName::fromUserInput)) known.insert(std::move(name));

    for (const std::string& value : extra) {
        // Networks are ruled out first, so that an address cannot end up among the domains.
        auto name = IPv4Network::parse(value) ? std::nullopt : DomainName::fromUserInput(value);
        // insert reports false for a name already claimed, stored or added by an earlier set, so
        // each one is appended at most once.
        if (name && known.insert(*name).second) domains.push_back(name->value());
    }
    return domains;
}

} // namespace

DirectList DirectListComposer::compose(const NimbrelConfiguration& configuration) {
    const DirectList& stored = configuration.directList;
    std::vector<std::string> extra = enabledSetValues(configuration);
    // With no set entries the stored list is returned as written, without dropping duplicates or
    // nested networks.
    if (extra.empty()) return stored;
    Ownership profiles = ConfigurationValidator::profileOwnership(configuration);
    return {composeAddresses(stored.addresses, extra, profiles), composeDomains(stored.domains, extra, profiles)};
}

bool DirectListComposer::usable(IPv4Network network) {
    return ConfigurationValidator::isRoutable(network);
}

NimbrelConfiguration engineView(NimbrelConfiguration configuration) {
    configuration.directList = DirectListComposer::compose(configuration);
    // Must follow compose, which reads these settings.
    configuration.direct = {};
    return configuration;
}

std::vector<CatalogSet> activeCatalogSets(const NimbrelConfiguration& configuration) {
    const DirectSettings& direct = configuration.direct;
    if (!direct.catalog) return {};
    // The result keeps the catalog's order, and an enabled id that the catalog does not have adds
    // nothing.
    return filtered(direct.catalog->sets,
                    [&](const CatalogSet& set) { return contains(direct.enabledCatalogSets, set.id); });
}

} // namespace nimbrel
