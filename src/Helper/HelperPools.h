#pragma once

#include <sys/types.h>

#include "Helper/ConnectionSlots.h"
#include "Helper/UnixListener.h"
#include "IPC/DaemonFraming.h"
#include "IPC/DaemonLineBudget.h"
#include "IPC/DaemonSocketConnection.h"

namespace nimbrel {

/// What the helper's clients fill, and how it is shared among them: the connections of the sockets, the room of long
/// lines, and, through the user that each peer counts as, the places of the requests that wait for the engine.
struct HelperPools {
    UnixListener::Limits listener;
    /// A user who opens more connections than an application needs cannot lock out root, or the application of
    /// another.
    ConnectionSlots::Limits slots;
    DaemonLineBudget::Limits lines;
    DaemonSocketConnection::Bounds connection;
    /// The user as the pools count a peer.
    uid_t (*countedAs)(uid_t user);

    /// For the longest lines of all connections at once: one of root's and one of another user's. Users other than
    /// root take turns for the longest, but a line takes only the room of the bytes that have come.
    static constexpr std::size_t longestLine = DaemonFraming::maxLineBytes + DaemonSocketConnection::readChunk;

    /// Shared by user, as the helper serves.
    static HelperPools shared() {
        return {
            .listener = {},
            .slots = {.served = 64,
                      .keptForRoot = 8,
                      .perUser = 16,
                      .turnedAway = 16,
                      .turnedAwayPerUser = 4,
                      .idleBeforeCut = 2},
            .lines = {.total = 2 * longestLine, .keptForRoot = longestLine, .perUser = longestLine},
            .connection = {},
            .countedAs = [](uid_t user) { return user; },
        };
    }
};

} // namespace nimbrel
