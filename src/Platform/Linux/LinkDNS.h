#pragma once

#include <string>
#include <vector>

#include "Base/Collections.h"

namespace nimbrel {

/// What systemd-resolved holds for one link, in its own notation: "~name" only routes a domain, "~." routes them all.
struct LinkDNS {
    std::vector<std::string> servers;
    std::vector<std::string> domains;
    /// Whether the link gets the queries that no link's domain matches.
    bool defaultRoute = false;

    /// Whether the domain's queries come here; a search domain brings them too.
    bool routes(const std::string& domain) const {
        return contains(domains, "~" + domain) || contains(domains, domain);
    }

    bool operator==(const LinkDNS&) const = default;
};

} // namespace nimbrel
