#pragma once

// The lab's control of the relay: it reads a client's connection as it did before, to show what a stream did then.

#include <limits>

#include "Forwarder/DNSForwarder.h"

namespace nimbrel::lab {

/// The helper's relay, reading a connection for as long as it has sent something and keeping it however little it
/// asks.
inline std::shared_ptr<DNSForwarding> relayReadingWithoutBound() {
    DNSForwarderTiming timing;
    timing.framesPerTurn = std::numeric_limits<int>::max();
    timing.mostNonQueries = std::numeric_limits<int>::max();
    return std::make_shared<DNSForwarder>(53, IPv4Address(127, 0, 0, 1), timing);
}

} // namespace nimbrel::lab
