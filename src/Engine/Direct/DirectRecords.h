#pragma once

#include <map>

#include "Engine/NameLookups.h"
#include "Engine/Refresh.h"
#include "IPC/SessionSnapshot.h"
#include "Platform/DomainResolution.h"

namespace nimbrel {

/// A name under a direct domain that somebody has asked for.
struct DirectSubdomain {
    DomainName zone;
    DomainResolution resolution;
    /// When a relayed answer last carried it; our own lookups do not count.
    Date lastSeen;
};

/// What the direct domains, and the names seen under them, have resolved to. `listed` is the direct list's domains.
struct DirectRecords {
    using Listed = std::vector<DomainName>;

    static constexpr std::size_t subdomainLimit = 512;
    static constexpr std::size_t subdomainsPerPass = 24;
    /// After this long without an answer a subdomain is no longer looked up, and goes when its addresses expire.
    static constexpr Seconds idleTime = 3600;

    std::map<DomainName, DomainResolution> domains;
    std::map<DomainName, DirectSubdomain> subdomains;

    /// The domains' addresses in list order and then their subdomains', each once.
    std::vector<IPv4Address> addresses(const Listed& listed) const;
    std::vector<DomainStatus> statuses(const Listed& listed) const;
    /// The names for a lookup pass: the domains, and then the subdomains that have waited longest. `Refresh::now` takes
    /// them whether due or not.
    std::vector<DomainName> due(const Listed& listed, Refresh refresh, Date now) const;

    void recordLookups(const std::vector<NamedLookup>& results, const Listed& listed, Date now);
    /// The record that a relayed answer goes into; a subdomain counts as seen.
    DomainResolution& seen(const DomainName& name, const DomainName& zone, Date now);

    void dropUnlisted(const Listed& listed);
    void forgetIdleSubdomains(Date now);
    /// Drops the least recently seen.
    void enforceSubdomainLimit();
};

} // namespace nimbrel
