/*
 * Converts a SessionSnapshot to and from JSON through the one field list below, which both
 * directions share.
 */
#include "IPC/SessionSnapshot.h"

#include "Base/JsonCoding.h"

namespace nimbrel {

// A member left out here is neither written nor read. The list stands before both methods because
// their templates need it.
BOOST_DESCRIBE_STRUCT(SessionSnapshot, (),
                      (id, kind, enabled, status, connectedSince, ping, attempts, nextAttempt, interface, tunnelAddress,
                       gateway, serverAddress, dnsServer, detail, warnings, domains, certificateSHA256,
                       certificateSubject, certificateIssuer, externalIPv4, lastHandshake, exitDNS, silenceNote, pause,
                       kickedAt, awaitingTraffic))

Json SessionSnapshot::toJson() const {
    return encodeFields(*this);
}

SessionSnapshot SessionSnapshot::fromJson(const JsonReader& reader) {
    return decodeFields<SessionSnapshot>(reader);
}

} // namespace nimbrel
