#pragma once

#include <memory>

#include "Base/Clock.h"

namespace nimbrel {

/// The bytes of clients' long lines that the helper holds at once: from the moment that a line outgrows a short one,
/// through its parsing, until its request has been answered. A JSON text takes tens of times its length once parsed,
/// so this, and not the number of connections, bounds the memory that clients can make the helper take.
class DaemonLineBudget {
public:
    /// Gives its bytes back when the last copy goes, even after the budget itself.
    using Share = std::shared_ptr<const void>;

    explicit DaemonLineBudget(std::size_t bytes);

    /// Waits up to `patience` for room; nothing when none came.
    Share take(std::size_t bytes, Seconds patience);

private:
    struct Room;
    std::shared_ptr<Room> room;
};

} // namespace nimbrel
