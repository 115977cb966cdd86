#pragma once

#include "Engine/EngineContext.h"
#include "IPC/SessionSnapshot.h"

namespace nimbrel {

/// The addresses of the direct list's domains, from our own lookups and from the answers that the forwarder relays.
class DirectRouting {
public:
    explicit DirectRouting(EngineContext&) {}

    std::vector<IPv4Address> directAddresses() const { return {}; }
    std::vector<DomainStatus> directStatuses() const { return {}; }

    void refreshDirectDomains(bool /*force*/) {}
    void syncDirectZones() {}
    void clearDirectZones() {}
    /// Drops the records of the domains that have left the direct list.
    void dropUnlistedRecords() {}
    /// Drops every record, and the results of a lookup pass that is under way.
    void clearRecords() {}
    /// Deletes the routes that were added for answers not yet taken over. For the teardown.
    void discardPendingAnswers() {}
};

} // namespace nimbrel
