#include "Forwarder/Admission.h"

#include "Forwarder/DescriptorLimit.h"

namespace nimbrel {
namespace {

/// A query keeps its slot for about as long as the upstream usually takes to answer: a server nearby answers within
/// milliseconds, one behind a slow tunnel within a second or so, and the second stage of asking comes at 0.8 s.
constexpr SenderQuota::Patience queryPatience{.floor = 0.05, .ceiling = 1.5, .halfRunsToCompletion = true};

class FairShare final : public Admission {
public:
    FairShare(int count, SenderQuota::Patience patience) : quota(count, patience) {}

    Slot take(SenderOrigin origin, SenderLookup identify, int wakeUp) override {
        return quota.take(origin, identify, wakeUp);
    }
    int inUse() override { return quota.inUse(); }

private:
    SenderQuota quota;
};

} // namespace

Admissions fairAdmissions(const DNSForwarderTiming& timing) {
    int queries = timing.maxInFlight > 0 ? timing.maxInFlight : queriesWithinDescriptorLimit();
    return {std::make_unique<FairShare>(queries, queryPatience),
            std::make_unique<FairShare>(timing.maxTCP, SenderQuota::Patience::none())};
}

} // namespace nimbrel
