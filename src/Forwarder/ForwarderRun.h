#pragma once

#include <memory>

#include "Forwarder/Admission.h"
#include "Forwarder/QueryResolver.h"
#include "Forwarder/UpstreamSockets.h"

namespace nimbrel {

/// What the listeners of one run of the forwarder share. Queries left over from an earlier run take no slot in it.
struct ForwarderRun {
    ForwarderRun(std::shared_ptr<QueryResolver> shared, const AdmissionMaker& admit)
        : resolver(std::move(shared)),
          admissions(admit(resolver->timing)),
          queries(*admissions.queries),
          connections(*admissions.connections) {}

    std::shared_ptr<QueryResolver> resolver;
    Admissions admissions;
    Admission& queries;
    Admission& connections;
    /// Of the queries of all its loops.
    UpstreamSockets::PortsBeingReleased portsBeingReleased{0};
};

} // namespace nimbrel
