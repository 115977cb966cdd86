#pragma once

#include "Net/DomainName.h"
#include "Net/IPv4Network.h"

namespace nimbrel {

/// What bypasses the exit, as flat lines: the form that older files hold and the only one the engine reads.
struct DirectList {
    static constexpr bool missingKeysTakeDefaults = true;

    std::vector<std::string> addresses;
    std::vector<std::string> domains;

    bool isEmpty() const { return addresses.empty() && domains.empty(); }
    /// The lines of `addresses` that parse.
    std::vector<IPv4Network> networks() const;
    /// The lines of `domains` that parse.
    std::vector<DomainName> domainNames() const;

    bool operator==(const DirectList&) const = default;
};
BOOST_DESCRIBE_STRUCT(DirectList, (), (addresses, domains))

} // namespace nimbrel
