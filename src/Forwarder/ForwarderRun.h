#pragma once

#include <memory>

#include "Base/TestControl.h"
#include "Forwarder/Places.h"
#include "Forwarder/QueryResolver.h"
#include "Forwarder/UpstreamSockets.h"

namespace nimbrel {

/// What the listeners of one run of the forwarder share. Queries left over from an earlier run take no place in it.
struct ForwarderRun {
    explicit ForwarderRun(std::shared_ptr<QueryResolver> shared)
        : resolver(std::move(shared)),
          queries(placesFor(resolver->timing.maxInFlight)),
          connections(placesFor(resolver->timing.maxTCP)) {}

    std::shared_ptr<QueryResolver> resolver;
    Places queries;
    Places connections;
    /// Of the queries of all its loops.
    UpstreamSockets::PortsOnTheirWay portsReturning{0};

private:
    /// The lab's control brings back what a flood defeated: 64 places for queries, shared by guests and the machine
    /// alike, and a newcomer refused once they are taken.
    static Places placesFor(int count) {
        static const bool asBefore = testControlIsOn("NIMBREL_TEST_RELAY_REFUSES_WHEN_FULL");
        if (!asBefore) return Places(count);
        int before = count > 64 ? 64 : count;
        return Places(before, before, Places::WhenFull::refuse);
    }
};

} // namespace nimbrel
