/*
 * Follows the spell in which a gateway passes from another device to this one. Each call of track
 * compares the session with the pause remembered from the call before, may begin a takeover, and
 * lets follow decide whether it goes on. present rewrites only the snapshot it is given and leaves
 * the takeovers as they are.
 */
#include "Sync/Slots/GatewayTakeovers.h"

#include "Base/Collections.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

/// A pause that ends earlier than this before its time was lifted, not run out.
constexpr Seconds pauseEndWindow = 5;

} // namespace

void GatewayTakeovers::endAllBut(const std::set<UUID>& ids) {
    std::erase_if(running, [&](const auto& entry) { return !ids.contains(entry.first); });
}

void GatewayTakeovers::track(const SessionSnapshot& session, Date now) {
    // This must come before the remembered pause is erased below. A takeover already running keeps
    // its start time, and so its limit.
    if (pauseRanOut(session, now) && !running.contains(session.id)) {
        begin(session.id, lastPauses.at(session.id).holder, now);
    }
    lastPauses.erase(session.id);
    if (session.status == ConnectionStatus::paused && session.pause) lastPauses[session.id] = *session.pause;

    if (auto* takeover = valueAt(running, session.id); takeover && !takeover->follow(session, now)) end(session.id);
}

bool GatewayTakeovers::pauseRanOut(const SessionSnapshot& session, Date now) const {
    const auto* pause = valueAt(lastPauses, session.id);
    // With an end at 100, a session seen out of its pause at 95 counts as run out, at 94 as lifted
    // early.
    return pause && pause->until && now >= *pause->until - pauseEndWindow && session.enabled &&
           session.status != ConnectionStatus::paused;
}

bool GatewayTakeovers::Takeover::follow(const SessionSnapshot& session, Date now) {
    if (now - started >= limit) return false;
    // A takeover can begin before the switch-on, so being off ends it only once the session has
    // been seen on.
    if (!session.enabled) return !seenEnabled;
    seenEnabled = true;

    switch (session.status) {
        case ConnectionStatus::disconnected:
        case ConnectionStatus::connecting:
        case ConnectionStatus::reconnecting:
            // Only a drop after a connection counts; failed attempts before the first one leave
            // droppedOnce alone.
            if (std::exchange(connectedAt, std::nullopt)) droppedOnce = true;
            return true;
        case ConnectionStatus::connected:
            // For a takeover started at 100, a connection dating from 90 counts from 100 and is
            // believed at 112. After a drop, the next connection is believed at once unless it
            // still awaits traffic.
            if (!connectedAt) connectedAt = std::max(started, session.connectedSince.value_or(now));
            return session.awaitingTraffic.value_or(false) || (!droppedOnce && now - *connectedAt < settle);
        case ConnectionStatus::authFailed:
        case ConnectionStatus::foreignVPNConflict:
        case ConnectionStatus::certificateUntrusted:
        case ConnectionStatus::paused: break;
    }
    return false;
}

EngineSnapshot GatewayTakeovers::present(EngineSnapshot snapshot) const {
    for (SessionSnapshot& session : snapshot.sessions) {
        const auto* takeover = valueAt(running, session.id);
        if (!takeover) continue;
        session.status = ConnectionStatus::connecting;
        session.connectedSince.reset();
        session.nextAttempt.reset();
        session.detail = takeover->holder ? tr("Шлюз переключается с «%@»", *takeover->holder)
                                          : tr("Шлюз переключается с другого устройства");
    }
    return snapshot;
}

} // namespace nimbrel
