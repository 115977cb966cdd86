#pragma once

#include "Models/NimbrelConfiguration.h"

namespace nimbrel {

/// Whose path a network or a domain takes: an internal profile's, or the direct list's.
struct AddressOwner {
    static AddressOwner profile(UUID id, std::string displayName) { return {id, std::move(displayName)}; }
    static AddressOwner directList() { return {}; }

    std::optional<UUID> profileID;
    std::string name;

    /// The owner as it stands in "… is already taken by …".
    std::string phrase() const;

    bool operator==(const AddressOwner&) const = default;
};

namespace ConfigurationValidator {

/// Who owns what, in the order of the configuration and with its repeats.
struct Ownership {
    struct Network {
        IPv4Network network;
        AddressOwner owner;
    };
    struct Domain {
        DomainName domain;
        AddressOwner owner;
    };
    struct Server {
        std::optional<IPv4Address> address;
        std::optional<DomainName> name;
        UUID profileID;
        std::string phrase;
    };

    std::vector<Network> networks;
    std::vector<Domain> domains;
    std::vector<Server> servers;
};

/// Leaves out the networks and domains of the excluded profile, but not its server. Direct sets own nothing.
Ownership ownership(const NimbrelConfiguration& configuration, std::optional<UUID> excluding = std::nullopt);
/// Without what the flat direct list owns.
Ownership profileOwnership(const NimbrelConfiguration& configuration);

} // namespace ConfigurationValidator
} // namespace nimbrel
