#pragma once

#include <functional>
#include <memory>

#include "Forwarder/DNSForwarderTiming.h"
#include "Forwarder/SenderQuota.h"

namespace nimbrel {

/// Who gets a slot among the work in flight: the forwarder's loops ask it for each query and each connection.
class Admission {
public:
    using Slot = SenderQuota::Slot;
    using SenderLookup = SenderQuota::SenderLookup;
    using Zone = SenderQuota::Zone;

    virtual ~Admission() = default;

    /// A slot, or an empty one for a newcomer refused. `identify` is called only when the sender matters. Should the
    /// slot be taken over later, `wakeUp` (an eventfd, or -1) is written to. A query's answer times are learned under
    /// its `zone`, `ZoneAnswerTimes::none` for what is no query.
    virtual Slot take(SenderOrigin origin, SenderLookup identify, int wakeUp, Zone zone) = 0;
    /// Taken and not yet given back.
    virtual int inUse() = 0;
};

/// The slots of one run of the forwarder: of its queries and of its connections.
struct Admissions {
    std::unique_ptr<Admission> queries;
    std::unique_ptr<Admission> connections;
};

/// Makes them for each run.
using AdmissionMaker = std::function<Admissions(const DNSForwarderTiming&)>;

/// A fair share for every sender: a query keeps its slot for about as long as the upstream usually takes, and there
/// are as many as the descriptors allow unless the timing says otherwise.
Admissions fairAdmissions(const DNSForwarderTiming& timing);

} // namespace nimbrel
