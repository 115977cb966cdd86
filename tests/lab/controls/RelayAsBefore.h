#pragma once

// The lab's control of the relay: it admits queries as it did before, to show what a flood did then.

#include <mutex>

#include "Forwarder/Admission.h"
#include "Forwarder/DNSForwarder.h"

namespace nimbrel::lab {

/// A fixed number of slots, shared by guests and the machine alike, and a newcomer refused once they are taken.
class RefusingWhenFull final : public Admission {
public:
    explicit RefusingWhenFull(int count) : total(count), quota(count, count) {}

    Slot take(SenderOrigin origin, SenderLookup identify, int wakeUp, Zone) override {
        std::lock_guard guard(lock);
        if (quota.inUse() >= total) return {};
        return quota.take(origin, identify, wakeUp);
    }
    int inUse() override { return quota.inUse(); }

private:
    const int total;
    std::mutex lock;
    SenderQuota quota;
};

/// 64 slots for queries, as before, and the connections' own number of them.
inline Admissions admissionsAsBefore(const DNSForwarderTiming& timing) {
    constexpr int queriesBefore = 64;
    int queries = timing.maxInFlight > 0 ? std::min(timing.maxInFlight, queriesBefore) : queriesBefore;
    return {std::make_unique<RefusingWhenFull>(queries),
            std::make_unique<RefusingWhenFull>(std::min(timing.maxTCP, queriesBefore))};
}

/// The helper's relay, made so.
inline std::shared_ptr<DNSForwarding> relayAsBefore() {
    return std::make_shared<DNSForwarder>(53, IPv4Address(127, 0, 0, 1), DNSForwarderTiming{},
                                          LoopbackUpstream::refused, startDetached, admissionsAsBefore);
}

} // namespace nimbrel::lab
