/*
 * Checks lists of addresses and domains line by line, and gives each refused line the first reason
 * that applies. A line is parsed, compared with the earlier lines of its own list, then with the
 * server of its own connection, and last with what others own. The earlier lines are kept in an
 * index that lives for one call and grows as the lines are read, so the order of the lines decides
 * which of two clashing ones is reported. The overloads that take an Ownership index it and pass
 * on to those that take Claims.
 */
#include <unordered_set>

#include "Base/Collections.h"
#include "Localization/L10n.h"
#include "Net/NetworkIndex.h"
#include "Validation/Claims.h"

namespace nimbrel::ConfigurationValidator {
namespace {

using Refusal = std::optional<std::string>;

/// Blank lines are skipped, and still count as positions.
template <class Check>
ValidationIssues checkLines(const std::vector<std::string>& lines, FormField::Kind field, Check check) {
    // The position is the index in `lines`, blanks included, so an issue points at the line as the
    // caller holds it: in {"", "x"} a refusal of "x" has position 1.
    ValidationIssues issues;
    for (std::size_t position = 0; position < lines.size(); ++position) {
        auto text = nonEmpty(lines[position]);
        if (Refusal refusal = text ? check(*text) : std::nullopt) issues.push_back({{field, position}, *refusal});
    }
    return issues;
}

// Called once the text has failed to parse as a network, to pick the most helpful wording. Text
// with a slash is never taken for a domain, since it was more likely meant as a network.
std::string whyNoNetwork(const std::string& text) {
    if (auto suggestion = IPv4Network::canonicalSuggestion(text)) {
        return tr("Сеть указана адресом хоста. Имелось в виду %@?", *suggestion);
    }
    if (DomainName::fromUserInput(text) && !Text::contains(text, "/")) {
        return tr("«%@» — это домен, добавьте его в список доменов", text);
    }
    return tr("«%@» — не IPv4-адрес и не сеть", text);
}

Refusal unroutable(IPv4Network network) {
    if (isRoutable(network)) return std::nullopt;
    if (network.prefixLength() >= minimumPrefixLength) return tr("%@ нельзя направить в туннель", network);
    return tr("Слишком широкая сеть: нужна маска /%@ или уже", minimumPrefixLength);
}

// Equality is tested first, because an equal network overlaps too and would get the vaguer
// message.
Refusal clashInList(IPv4Network network, const NetworkIndex& earlier) {
    if (earlier.firstEqual(network)) return tr("%@ указан дважды", network);
    if (auto at = earlier.firstOverlapping(network)) {
        return tr("%@ пересекается с %@ в этом же списке", network, earlier[*at]);
    }
    return std::nullopt;
}

Refusal holdsServer(IPv4Network network, const Claims& others, std::optional<OwnedNetworks::Owner> left) {
    const Ownership::Server* server = others.serverIn(network, left);
    return server ? std::optional(network.description() + " — " + server->phrase) : std::nullopt;
}

// As within one list, an equal network comes before an overlapping one, for the plainer message.
// Only the overlap has to name the other network, which differs from the one typed.
Refusal takenByOther(IPv4Network network, const Claims& others, std::optional<OwnedNetworks::Owner> left) {
    if (const auto* equal = others.networkEqualTo(network, left)) {
        return tr("%@ уже занят %@", network, equal->owner.phrase());
    }
    if (const auto* overlapping = others.networkOverlapping(network, left)) {
        return tr("%@ пересекается с %@, а эта сеть уже занята %@", network, overlapping->network,
                  overlapping->owner.phrase());
    }
    return std::nullopt;
}

} // namespace

bool isRoutable(IPv4Network network) {
    IPv4Address address = network.address();
    return network.prefixLength() >= minimumPrefixLength && !address.isLoopback() && !address.isMulticast() &&
           !address.isUnspecified() && !address.isBroadcast() && !address.isLinkLocal();
}

ValidationIssues validateAddresses(const std::vector<std::string>& lines, const Ownership& others,
                                   std::optional<IPv4Address> ownServer, AddressList list) {
    // Indexes `others` anew on each call. To check many lists against the same owners, build the
    // Claims once and call the other overload. No owner is left out here, so `others` must already
    // lack the list's own entries.
    return validateAddresses(lines, Claims(others), std::nullopt, ownServer, list);
}

ValidationIssues validateAddresses(const std::vector<std::string>& lines, const Claims& others,
                                   std::optional<OwnedNetworks::Owner> left, std::optional<IPv4Address> ownServer,
                                   AddressList list) {
    NetworkIndex earlier;
    return checkLines(lines, FormField::address, [&](const std::string& text) -> Refusal {
        auto network = IPv4Network::parse(text);
        if (!network) return whyNoNetwork(text);
        if (Refusal refusal = unroutable(*network)) return refusal;
        if (Refusal refusal = clashInList(*network, earlier)) return refusal;
        earlier.add(*network);

        // Comes before the search among all servers, which may leave this one out through `left`,
        // or would describe it as if it were another connection's.
        if (ownServer && network->contains(*ownServer)) {
            return tr("Это адрес сервера этого подключения: его трафик идёт мимо туннеля");
        }
        // Servers may stand in the direct list, whose traffic goes past every tunnel.
        if (list != AddressList::direct) {
            if (Refusal refusal = holdsServer(*network, others, left)) return refusal;
        }
        return takenByOther(*network, others, left);
    });
}

ValidationIssues validateDomains(const std::vector<std::string>& lines, const Ownership& others,
                                 const std::optional<DomainName>& ownServer) {
    return validateDomains(lines, Claims(others), std::nullopt, ownServer);
}

ValidationIssues validateDomains(const std::vector<std::string>& lines, const Claims& others,
                                 std::optional<OwnedNetworks::Owner> left, const std::optional<DomainName>& ownServer) {
    std::unordered_set<DomainName> earlier;
    return checkLines(lines, FormField::domain, [&](const std::string& text) -> Refusal {
        if (IPv4Network::parse(text)) return tr("«%@» — это IP, добавьте его в список адресов", text);
        auto name = DomainName::fromUserInput(text);
        if (!name) return tr("«%@» — не доменное имя", text);
        // Compares parsed names and not the text as typed. The name is remembered even if a check
        // below refuses it.
        if (!earlier.insert(*name).second) return tr("%@ указан дважды", *name);
        // Without a server name this is never equal, as `name` holds a value here.
        if (name == ownServer) return tr("Это имя сервера этого подключения: его трафик идёт мимо туннеля");
        if (const auto* owner = others.ownerOfDomain(*name, left)) return tr("%@ уже занят %@", *name, owner->phrase());
        return std::nullopt;
    });
}

} // namespace nimbrel::ConfigurationValidator
