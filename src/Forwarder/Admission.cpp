#include "Forwarder/Admission.h"

#include "Forwarder/DescriptorLimit.h"

namespace nimbrel {
namespace {

/// A query keeps its slot for about as long as the upstream usually takes to answer: a server nearby answers within
/// milliseconds, one behind a slow tunnel within a second or so, and the second stage of asking comes at 0.8 s.
///
/// No slot is held to the deadline against newcomers, and while many are held, a query past its fair time ends
/// without waiting for one: the machine's resolver asks for everyone as one sender, and refuses root's lookups at once
/// while too many of its own are outstanding. A flood of names that are never answered keeps as many of resolved's
/// queries outstanding as the relay holds of them; half the slots held to the deadline, or slots by the thousand
/// each held until a newcomer needed it, left root's lookups through resolved refused at 1,000 a second where the
/// upstream took 500 ms.
///
/// A zone not yet answered has a second, as a retransmission timer has before its first measurement: past the second
/// stage of asking, at 0.8 s. No more than a sixteenth of the queries at ease (64) have it at once, so a flood of
/// names of ever new zones holds few of resolved's queries for it.
SenderQuota::Patience queryPatience(const DNSForwarderTiming& timing) {
    return {.floor = 0.05,
            .ceiling = 1.5,
            .pressedAbove = timing.queriesAtEase,
            .mostTakenPerSecond = timing.queriesTakenPerSecond,
            .firstTime = 1.0,
            .mostOnFirstTime = timing.queriesAtEase / 16};
}

class FairShare final : public Admission {
public:
    FairShare(int count, SenderQuota::Patience patience) : quota(count, patience) {}

    Slot take(SenderOrigin origin, SenderLookup identify, int wakeUp, Zone zone) override {
        return quota.take(origin, identify, wakeUp, zone);
    }
    int inUse() override { return quota.inUse(); }

private:
    SenderQuota quota;
};

} // namespace

Admissions fairAdmissions(const DNSForwarderTiming& timing) {
    int queries = timing.maxInFlight > 0 ? timing.maxInFlight : queriesWithinDescriptorLimit();
    return {std::make_unique<FairShare>(queries, queryPatience(timing)),
            std::make_unique<FairShare>(timing.maxTCP, SenderQuota::Patience::none())};
}

} // namespace nimbrel
