#pragma once

#include <utility>

#include "Forwarder/DNSQuery.h"
#include "Platform/DNSForwarding.h"

namespace nimbrel {

/// Counts queries, and keeps the slow and the failed ones until the watchdog fetches them.
class QueryJournal {
public:
    static constexpr std::size_t mostEvents = 100;

    struct Outcome {
        /// The forwarder had no answer to give. An error sent by a server is an answer.
        bool failed = false;
        Seconds elapsed = 0;
        std::optional<IPv4Address> server;
    };

    explicit QueryJournal(Seconds threshold) : slowAfter(threshold) {}

    void note(const DNSQuery& query, const Outcome& outcome);
    const DNSForwarderStats& stats() const { return counters; }
    std::vector<DNSForwarderEvent> drainEvents() { return std::exchange(events, {}); }

private:
    Seconds slowAfter;
    DNSForwarderStats counters;
    std::vector<DNSForwarderEvent> events;
};

} // namespace nimbrel
