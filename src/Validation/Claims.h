#pragma once

#include <array>
#include <deque>
#include <unordered_map>

#include "Models/CheckKind.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel::ConfigurationValidator {

/// The first two positions of distinct owners, in the order of adding: whichever owner is left out, the first of the
/// others is one of them.
class FirstOfOthers {
public:
    using Position = std::uint32_t;
    using Owner = std::uint32_t;
    static constexpr Position none = UINT32_MAX;

    /// Positions come in increasing order.
    void add(Position position, Owner owner);
    Position skipping(std::optional<Owner> left) const { return left && *left == firstOwner ? second : first; }

private:
    Position first = none;
    Owner firstOwner = 0;
    /// Of an owner other than the first.
    Position second = none;
};

/// Networks by owner, searched in 32 steps with one owner left out. Positions count from 0 in the order of adding.
class OwnedNetworks {
public:
    using Position = FirstOfOthers::Position;
    using Owner = FirstOfOthers::Owner;

    void add(IPv4Network network, Owner owner);
    std::optional<Position> firstEqual(IPv4Network network, std::optional<Owner> left) const;
    /// Wider, equal or narrower.
    std::optional<Position> firstOverlapping(IPv4Network network, std::optional<Owner> left) const;

private:
    struct Node {
        /// 0, the root, stands for no child.
        std::array<std::uint32_t, 2> children{};
        FirstOfOthers equal;
        /// Equal or narrower.
        FirstOfOthers inside;
    };
    struct Found {
        Position wider = FirstOfOthers::none;
        const Node* node = nullptr;
    };

    Found search(IPv4Network network, std::optional<Owner> left) const;

    Position count = 0;
    std::deque<Node> nodes = std::deque<Node>(1);
};

/// Who owns what in a configuration, indexed once, so that checking every record against all the others grows with
/// the configuration and not with its square. Every search can leave out the record that is being checked.
class Claims {
public:
    explicit Claims(Ownership ownership);
    /// With the names of its records too.
    explicit Claims(const NimbrelConfiguration& configuration);

    const Ownership& ownership() const { return owned; }
    /// The one to leave out for the record with this id, when it owns anything.
    std::optional<OwnedNetworks::Owner> ownerOf(std::optional<UUID> id) const;

    const Ownership::Network* networkEqualTo(IPv4Network network, std::optional<OwnedNetworks::Owner> left) const;
    const Ownership::Network* networkOverlapping(IPv4Network network, std::optional<OwnedNetworks::Owner> left) const;
    const Ownership::Server* serverIn(IPv4Network network, std::optional<OwnedNetworks::Owner> left) const;
    const AddressOwner* ownerOfDomain(const DomainName& domain, std::optional<OwnedNetworks::Owner> left) const;
    /// Whether a record other than that of this kind and id has the name's key.
    bool isNameTaken(const std::string& key, ProfileKind kind, UUID id) const;

private:
    OwnedNetworks::Owner owner(std::optional<UUID> id);

    Ownership owned;
    /// The direct list has no id.
    std::unordered_map<UUID, OwnedNetworks::Owner> owners;
    std::optional<OwnedNetworks::Owner> directList;
    OwnedNetworks networks;
    /// Those of the servers that are addresses, and where each stands among all.
    OwnedNetworks servers;
    std::vector<std::size_t> serverPositions;
    std::unordered_map<DomainName, FirstOfOthers> domains;
    /// By kind.
    std::array<std::unordered_map<UUID, OwnedNetworks::Owner>, 2> records;
    std::unordered_map<std::string, FirstOfOthers> names;
};

/// As the functions of the same names, against claims indexed once.
ValidationIssues validateAddresses(const std::vector<std::string>& lines, const Claims& others,
                                   std::optional<OwnedNetworks::Owner> left, std::optional<IPv4Address> ownServer,
                                   AddressList list);
ValidationIssues validateDomains(const std::vector<std::string>& lines, const Claims& others,
                                 std::optional<OwnedNetworks::Owner> left, const std::optional<DomainName>& ownServer);
ValidationIssues validate(const InternalProfile& profile, const InternalSecrets& secrets, bool hasStoredPassword,
                          const Claims& configuration);
ValidationIssues validate(const ExitProfile& exit, const ExitSecrets& secrets, bool hasStoredPrivateKey,
                          const Claims& configuration);

} // namespace nimbrel::ConfigurationValidator
