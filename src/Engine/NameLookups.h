#pragma once

#include <memory>

#include "DNS/DNSLookup.h"
#include "Net/DomainName.h"
#include "Platform/NetworkProbing.h"

namespace nimbrel {

using NamedLookup = std::pair<DomainName, DNSLookup>;

/// Asks DNS servers for addresses. It touches no engine state, so a copy may go to any thread. Every operation blocks.
struct NameLookups {
    /// For each server that is asked.
    static constexpr Seconds timeout = 2;
    static constexpr std::size_t serversTried = 3;

    std::shared_ptr<NetworkProbing> network;
    std::vector<IPv4Address> servers;
    /// The queries leave through it.
    std::optional<std::string> interface;

    /// The first real answer, else the first server's failure. Nothing without servers.
    std::optional<DNSLookup> lookupName(const DomainName& name) const;
    /// Side by side; the results are in the order of the names.
    std::vector<NamedLookup> lookupAll(const std::vector<DomainName>& names) const;
    /// At most `width` at once. Leaves out the names that were not done within the budget.
    std::vector<NamedLookup> lookupWithin(Seconds budget, std::vector<DomainName> names, std::size_t width) const;
};

} // namespace nimbrel
