/*
 * Each noted query counts as a failure or a response, and only slow or failed ones are looked at
 * further.
 */
#include "Forwarder/QueryJournal.h"

namespace nimbrel {

void QueryJournal::note(const DNSQuery& query, const Outcome& outcome) {
    ++counters.requests;
    ++(outcome.failed ? counters.failures : counters.responses);
    bool slow = outcome.elapsed >= slowAfter;
    if (!slow && !outcome.failed) return;

    auto [name, type] = query.question().value_or(DNSQuery::Question{"?", 0});
    if (slow) {
        ++counters.slow;
        counters.lastSlow = {name, type, outcome.elapsed, outcome.server};
    }
    // A full list drops new events until it is drained; the counters above still move.
    if (events.size() < mostEvents) {
        // A query both slow and failed gives one event, marked failed.
        auto kind = outcome.failed ? DNSForwarderEvent::Kind::failed : DNSForwarderEvent::Kind::slow;
        events.push_back({kind, name, type, outcome.elapsed, outcome.server});
    }
}

} // namespace nimbrel
