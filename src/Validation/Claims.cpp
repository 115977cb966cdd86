/*
 * Indexes who claims which networks, server addresses, domains and names, so that a check finds
 * the first claimant other than a given owner without a scan. Networks go into a binary tree that
 * branches on address bits, and each entry remembers only two positions. Owners are small numbers
 * standing for ids: a caller gets one from ownerOf and passes it as the owner to leave out.
 * Positions lead back into the stored Ownership, so its lists must not change once the index is
 * built.
 */
#include "Validation/Claims.h"

#include "Models/NameKey.h"

namespace nimbrel::ConfigurationValidator {
namespace {

std::size_t bit(IPv4Network network, int depth) {
    // Depth 0 is the highest bit: an address starting with 192, in binary 11000000, gives 1, 1, 0
    // for depths 0 to 2.
    return network.address().value >> (31 - depth) & 1;
}

std::optional<FirstOfOthers::Position> found(FirstOfOthers::Position position) {
    if (position == FirstOfOthers::none) return std::nullopt;
    return position;
}

} // namespace

void FirstOfOthers::add(Position position, Owner owner) {
    // Two positions are enough, since whichever owner is left out, one of them belongs to somebody
    // else. With owners A, A, B at 0, 1, 2 it keeps 0 and 2: without A the answer is 2, without B
    // it is 0. Positions must arrive in rising order.
    if (first == none) {
        first = position, firstOwner = owner;
    } else if (second == none && owner != firstOwner) {
        second = position;
    }
}

void OwnedNetworks::add(IPv4Network network, Owner owner) {
    // Counts the calls, so the position is the index of the network in the order of adding.
    Position position = count++;
    std::size_t at = 0;
    // Each node on the path records the network as inside it, the root included; only the last one
    // also records it as equal. A prefix of length 0 ends at the root.
    nodes[at].inside.add(position, owner);
    for (int depth = 0; depth < network.prefixLength(); ++depth) {
        std::size_t side = bit(network, depth);
        // Zero can mean "no child" because the root is node 0 and nobody's child.
        if (nodes[at].children[side] == 0) {
            // Children are indices and not pointers, as emplace_back may move the nodes. The new
            // index is stored before the vector grows.
            nodes[at].children[side] = static_cast<std::uint32_t>(nodes.size());
            nodes.emplace_back();
        }
        at = nodes[at].children[side];
        nodes[at].inside.add(position, owner);
    }
    nodes[at].equal.add(position, owner);
}

OwnedNetworks::Found OwnedNetworks::search(IPv4Network network, std::optional<Owner> left) const {
    Found result;
    std::size_t at = 0;
    for (int depth = 0; depth < network.prefixLength(); ++depth) {
        result.wider = std::min(result.wider, nodes[at].equal.skipping(left));
        at = nodes[at].children[bit(network, depth)];
        // Nothing equal or narrower was added, but the wider ones found so far still count.
        if (at == 0) return result;
    }
    result.node = &nodes[at];
    return result;
}

std::optional<OwnedNetworks::Position> OwnedNetworks::firstEqual(IPv4Network network, std::optional<Owner> left) const {
    Found result = search(network, left);
    return result.node ? found(result.node->equal.skipping(left)) : std::nullopt;
}

std::optional<OwnedNetworks::Position> OwnedNetworks::firstOverlapping(IPv4Network network,
                                                                       std::optional<Owner> left) const {
    Found result = search(network, left);
    Position inside = result.node ? result.node->inside.skipping(left) : FirstOfOthers::none;
    // Two networks overlap only if one contains the other, so these two cases cover everything.
    // The smaller position wins, which needs none to be above every real one.
    return found(std::min(result.wider, inside));
}

Claims::Claims(Ownership ownership) : owned(std::move(ownership)) {
    owners.reserve(owned.servers.size());
    domains.reserve(owned.domains.size());
    // No network is skipped, so tree positions equal indices in owned.networks.
    for (const Ownership::Network& claim : owned.networks) networks.add(claim.network, owner(claim.owner.profileID));
    for (std::size_t position = 0; position < owned.servers.size(); ++position) {
        const Ownership::Server& server = owned.servers[position];
        // Skipping breaks that match for servers, so serverPositions maps back: if the first of
        // three has no address, positions 0 and 1 stand for servers 1 and 2.
        if (!server.address) continue;
        servers.add(IPv4Network::containing(*server.address, 32), owner(server.profileID));
        serverPositions.push_back(position);
    }
    for (std::size_t position = 0; position < owned.domains.size(); ++position) {
        const Ownership::Domain& claim = owned.domains[position];
        domains[claim.domain].add(static_cast<FirstOfOthers::Position>(position), owner(claim.owner.profileID));
    }
}

Claims::Claims(const NimbrelConfiguration& configuration) : Claims(ConfigurationValidator::ownership(configuration)) {
    FirstOfOthers::Position position = 0;
    auto addNames = [&](const auto& list, ProfileKind kind) {
        for (const auto& record : list) {
            auto& ofKind = records[static_cast<std::size_t>(kind)];
            // Taken before position++ below, since the order in which arguments are evaluated is
            // not fixed.
            auto next = static_cast<OwnedNetworks::Owner>(position);
            // Both kinds share one map of names, so a profile and an exit can clash. A repeated id
            // of one kind keeps its first number and does not clash with itself.
            names[nameKey(record.displayName())].add(position++, ofKind.try_emplace(record.id, next).first->second);
        }
    };
    addNames(configuration.profiles, ProfileKind::internal);
    addNames(configuration.exits, ProfileKind::exit);
}

OwnedNetworks::Owner Claims::owner(std::optional<UUID> id) {
    // Counted after the profiles, whose number stays below.
    auto next = static_cast<OwnedNetworks::Owner>(owners.size() + 1);
    // No id means the direct list. Its number is set at its first claim, so until then ownerOf
    // returns nothing for it.
    if (!id) return *(directList ? directList : directList.emplace(UINT32_MAX));
    // A known id keeps its number; new ones get 1, 2 and so on.
    return owners.try_emplace(*id, next).first->second;
}

std::optional<OwnedNetworks::Owner> Claims::ownerOf(std::optional<UUID> id) const {
    if (!id) return directList;
    auto known = owners.find(*id);
    // An unknown id has no claims, so there is nobody to leave out and every claim counts.
    if (known == owners.end()) return std::nullopt;
    return known->second;
}

const Ownership::Network* Claims::networkEqualTo(IPv4Network network, std::optional<OwnedNetworks::Owner> left) const {
    auto at = networks.firstEqual(network, left);
    // Points into owned, so the result must not outlive this object.
    return at ? &owned.networks[*at] : nullptr;
}

const Ownership::Network* Claims::networkOverlapping(IPv4Network network,
                                                     std::optional<OwnedNetworks::Owner> left) const {
    auto at = networks.firstOverlapping(network, left);
    return at ? &owned.networks[*at] : nullptr;
}

const Ownership::Server* Claims::serverIn(IPv4Network network, std::optional<OwnedNetworks::Owner> left) const {
    // Of addresses, which are never wider than a network.
    auto at = servers.firstOverlapping(network, left);
    return at ? &owned.servers[serverPositions[*at]] : nullptr;
}

const AddressOwner* Claims::ownerOfDomain(const DomainName& domain, std::optional<OwnedNetworks::Owner> left) const {
    auto claims = domains.find(domain);
    if (claims == domains.end()) return nullptr;
    FirstOfOthers::Position at = claims->second.skipping(left);
    // The position is also the index into owned.domains, so none has to be ruled out first.
    return at == FirstOfOthers::none ? nullptr : &owned.domains[at].owner;
}

bool Claims::isNameTaken(const std::string& key, ProfileKind kind, UUID id) const {
    auto named = names.find(key);
    if (named == names.end()) return false;
    const auto& ofKind = records[static_cast<std::size_t>(kind)];
    auto record = ofKind.find(id);
    std::optional<OwnedNetworks::Owner> left;
    // A record not indexed yet leaves nobody out, so any holder of the name counts. The key must
    // be made with nameKey, like the stored ones.
    if (record != ofKind.end()) left = record->second;
    return named->second.skipping(left) != FirstOfOthers::none;
}

} // namespace nimbrel::ConfigurationValidator
