#pragma once

#include "Forwarder/DNSForwarderTiming.h"
#include "Forwarder/DNSQuery.h"
#include "Platform/DNSForwarding.h"

namespace nimbrel {

struct UpstreamReply {
    Bytes message;
    IPv4Address server;
};

/// Asks the first server, then the others, then all again, and takes the first reply that matches the query. A
/// SERVFAIL or REFUSED is given only when nothing better has come by the deadline. The upstream has a server.
std::optional<UpstreamReply> exchangeUDP(const DNSQuery& query, const DNSUpstream& upstream,
                                         const DNSForwarderTiming& timing);

/// Asks the first server and, when that gives no reply, the second. Nothing unless the reply matches the query.
std::optional<UpstreamReply> exchangeTCP(const DNSQuery& query, const DNSUpstream& upstream,
                                         const DNSForwarderTiming& timing);

} // namespace nimbrel
