#include <cstdlib>

#include "Forwarder/DNSQuery.h"
#include "Forwarder/ZoneIndex.h"

using namespace nimbrel;

// The input is tried as a client's query, and as an upstream's reply to a fixed one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ZoneIndex zones({*DomainName::parse("example")});
    static const DNSQuery asked = *DNSQuery::parse(DNSMessage::encodeQuery(7, "a.example", DNSMessage::typeA, 512));
    asked.isAnsweredBy({data, size});

    auto query = DNSQuery::parse({data, size});
    if (!query) return 0;
    if (query->message().size() != size) std::abort();
    if (query->question()) zones.zoneCovering(query->question()->name);
    for (const auto& reply : {query->localAnswer(), query->serverFailure()}) {
        if (!reply) continue;
        // A reply is never taken for a query, and is too small to amplify an attack.
        if (DNSQuery::parse(*reply) || reply->size() > size + 16) std::abort();
        query->isAnsweredBy(*reply);
    }
    return 0;
}
