#pragma once

#include "Base/Date.h"

namespace nimbrel {

/// The defaults are what the helper runs with.
struct DNSForwarderTiming {
    /// When the other servers are asked too, counted from the query's arrival.
    Seconds secondQuery = 0.8;
    /// When every server is asked again.
    Seconds repeatAll = 1.6;
    /// When a UDP query is given up.
    Seconds deadline = 3.5;
    /// For connecting to one upstream server.
    Seconds tcpConnect = 1.5;
    /// For a whole TCP exchange upstream, and for each of the length and the body of a client's query.
    Seconds tcpBudget = 4.0;
    /// How long a client's connection may wait for its next query.
    Seconds tcpIdle = 5.0;
    Seconds slowAfter = 1.0;
    /// Queries that wait for an upstream at once. Once all are taken, a newcomer ends the oldest query of whoever
    /// holds the most, once that query has had its fair time; there are enough that a query answered within a fifth
    /// of a second outlives a flood of 5,000 a second.
    int maxInFlight = 1024;
    /// Client connections open at once.
    int maxTCP = 16;
    /// Queries read from one connection in one turn. What it sent beyond them is still readable, and the loop comes
    /// back to it after the others have had their turn.
    int framesPerTurn = 4;
    /// A client that sends this many messages in a row that are no query is not asking anything.
    int mostNonQueries = 4;
};

} // namespace nimbrel
