#pragma once

#include <memory>

#include "Forwarder/Places.h"
#include "Forwarder/QueryResolver.h"
#include "Forwarder/UpstreamSockets.h"

namespace nimbrel {

/// What the listeners of one run of the forwarder share. Queries left over from an earlier run take no place in it.
struct ForwarderRun {
    explicit ForwarderRun(std::shared_ptr<QueryResolver> shared)
        : resolver(std::move(shared)), queries(resolver->timing.maxInFlight), connections(resolver->timing.maxTCP) {}

    std::shared_ptr<QueryResolver> resolver;
    Places queries;
    Places connections;
    /// Of the queries of all its loops.
    UpstreamSockets::PortsOnTheirWay portsReturning{0};
};

} // namespace nimbrel
