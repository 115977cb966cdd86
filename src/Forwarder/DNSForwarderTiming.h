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
    /// Queries that wait for an upstream at once; 0 for as many as the process's descriptors allow. Once all are
    /// taken that are in use, a newcomer ends the oldest query of whoever holds the most, once that query has had its
    /// fair time.
    int maxInFlight = 0;
    /// Queries in flight up to which each waits for its answer until its deadline. Beyond them, the queries of
    /// whoever holds the most end once they have had their fair time, oldest first. The machine's resolver refuses
    /// everyone's lookups, root's included, once about 2,048 of its own are outstanding: a flood of names that are
    /// never answered, sent through it, then keeps no more of them outstanding than its rate times their fair time.
    int queriesAtEase = 1024;
    /// Never-answered queries that may take a slot in a second, at most: the slots in use follow the fair time, up
    /// to `maxInFlight`. With the shortest fair time that is the queries at ease, and a relay that shares a processor
    /// with floods of 40,000 a second still reads them all; one that sent every query upstream fell behind, and the
    /// system dropped root's lookups at its socket.
    double queriesTakenPerSecond = 16384;
    /// Client connections open at once.
    int maxTCP = 16;
    /// Queries read from one connection in one turn. What it sent beyond them is still readable, and the loop comes
    /// back to it after the others have had their turn.
    int framesPerTurn = 4;
    /// A client that sends this many messages in a row that are no query is not asking anything.
    int mostNonQueries = 4;
};

} // namespace nimbrel
