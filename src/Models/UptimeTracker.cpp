/*
 * Keeps the start of a connection across interruptions shorter than the grace period.
 */
#include "Models/UptimeTracker.h"

namespace nimbrel {

void UptimeTracker::markConnected(Date at) {
    // With an interruption at 100, a return at 114 keeps the old start and one at 115 replaces it.
    if (!connectedSince || (interruptedAt && at - *interruptedAt >= gracePeriod)) connectedSince = at;
    interruptedAt.reset();
}

void UptimeTracker::markInterrupted(Date at) {
    if (connectedSince && !interruptedAt) interruptedAt = at;
}

std::optional<Date> UptimeTracker::displayedSince(ConnectionStatus status) const {
    return status == ConnectionStatus::connected ? connectedSince : std::nullopt;
}

} // namespace nimbrel
