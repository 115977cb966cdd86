#pragma once

#include <memory>

#include "Base/TestControl.h"
#include "Forwarder/DescriptorLimit.h"
#include "Forwarder/QueryResolver.h"
#include "Forwarder/SenderQuota.h"
#include "Forwarder/UpstreamSockets.h"

namespace nimbrel {

/// What the listeners of one run of the forwarder share. Queries left over from an earlier run take no slot in it.
struct ForwarderRun {
    explicit ForwarderRun(std::shared_ptr<QueryResolver> shared)
        : resolver(std::move(shared)),
          queries(quotaFor(placesFor(resolver->timing), queryPatience)),
          connections(quotaFor(resolver->timing.maxTCP, SenderQuota::Patience::none())) {}

    std::shared_ptr<QueryResolver> resolver;
    SenderQuota queries;
    SenderQuota connections;
    /// Of the queries of all its loops.
    UpstreamSockets::PortsBeingReleased portsBeingReleased{0};

private:
    /// A query keeps its slot for about as long as the upstream usually takes to answer: a server nearby answers
    /// within milliseconds, one behind a slow tunnel within a second or so, and the second stage of asking comes at
    /// 0.8 s.
    static constexpr SenderQuota::Patience queryPatience{.floor = 0.05, .ceiling = 1.5, .halfRunsToCompletion = true};

    static int placesFor(const DNSForwarderTiming& timing) {
        return timing.maxInFlight > 0 ? timing.maxInFlight : queriesWithinDescriptorLimit();
    }

    /// The lab's control brings back what a flood defeated: 64 slots for queries, shared by guests and the machine
    /// alike, and a newcomer refused once they are taken.
    static SenderQuota quotaFor(int count, SenderQuota::Patience patience) {
        static const bool asBefore = testControlIsOn("NIMBREL_TEST_RELAY_REFUSES_WHEN_FULL");
        if (!asBefore) return SenderQuota(count, patience);
        int before = count > 64 ? 64 : count;
        return SenderQuota(before, before, SenderQuota::Patience::none(), SenderQuota::WhenFull::refuse);
    }
};

} // namespace nimbrel
