#pragma once

#include <memory>

#include "Base/TestControl.h"
#include "Forwarder/QueryResolver.h"
#include "Forwarder/SenderQuota.h"
#include "Forwarder/UpstreamSockets.h"

namespace nimbrel {

/// What the listeners of one run of the forwarder share. Queries left over from an earlier run take no slot in it.
struct ForwarderRun {
    explicit ForwarderRun(std::shared_ptr<QueryResolver> shared)
        : resolver(std::move(shared)),
          queries(quotaFor(resolver->timing.maxInFlight)),
          connections(quotaFor(resolver->timing.maxTCP)) {}

    std::shared_ptr<QueryResolver> resolver;
    SenderQuota queries;
    SenderQuota connections;
    /// Of the queries of all its loops.
    UpstreamSockets::PortsBeingReleased portsBeingReleased{0};

private:
    /// The lab's control brings back what a flood defeated: 64 slots for queries, shared by guests and the machine
    /// alike, and a newcomer refused once they are taken.
    static SenderQuota quotaFor(int count) {
        static const bool asBefore = testControlIsOn("NIMBREL_TEST_RELAY_REFUSES_WHEN_FULL");
        if (!asBefore) return SenderQuota(count);
        int before = count > 64 ? 64 : count;
        return SenderQuota(before, before, SenderQuota::WhenFull::refuse);
    }
};

} // namespace nimbrel
