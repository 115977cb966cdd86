#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "Base/Clock.h"

namespace nimbrel {

/// The bytes of clients' long lines that the helper holds at once: from the moment that a line outgrows a short one,
/// through its parsing, until its request has been answered. A JSON text takes tens of times its length once parsed,
/// so this, and not the number of connections, bounds the memory that clients can make the helper take.
///
/// The room is shared by user: root has a part that nobody else may take, no other user holds more than its share
/// however many connections it opens, and of those who wait for room, one who holds less goes first.
///
/// A line takes its room as its bytes come, so lines that grow side by side could together want more than there is,
/// and none of them end: only one line of root's, and one of all other users', grows at a time. That turn is taken
/// before a line's first bytes of room, and given back once the line is whole. Users take the turn in the order in
/// which they came to wait for it, one line each, however many connections wait; the line that holds it is told
/// when another user wants it, so that one that only trickles makes way at once.
class DaemonLineBudget {
public:
    /// Gives its bytes back when the last copy goes, even after the budget itself.
    using Share = std::shared_ptr<const void>;

    struct Limits {
        std::size_t total;
        /// Of `total`, what only root may take.
        std::size_t keptForRoot;
        /// What one user other than root may hold at most.
        std::size_t perUser;
    };

    explicit DaemonLineBudget(Limits limits);

    /// The turn of a line of `user` to grow. Waits up to `patience`; nothing when it did not come. While the turn is
    /// held, `wanted` is called whenever a line of another user begins to wait for it.
    Share takeTurn(uid_t user, Seconds patience, std::function<void()> wanted = {});
    /// Whether a line of a user other than `user` waits for the turn that `user` takes: never for root.
    bool isTurnWantedBesides(uid_t user);
    /// So many more bytes for `user`. Waits up to `patience` for room; nothing when none came.
    Share take(uid_t user, std::size_t bytes, Seconds patience);

private:
    struct Room;
    std::shared_ptr<Room> room;
};

} // namespace nimbrel
