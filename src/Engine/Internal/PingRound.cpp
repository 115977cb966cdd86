/*
 * Pings the far side of each connected session and keeps the result in its record for display. The
 * ping runs offloaded, and its answer comes back later as a change to the record and a new
 * snapshot.
 */
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/NetworkView.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionControl.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

void startPing(const EngineContext& engine, InternalSession& session, IPv4Address target) {
    // Keeps the next round from sending a second ping while a slow one is out. The answer clears
    // it, and so does forgetTunnel.
    session.pingInFlight = true;
    engine.scheduler.offload(
        [network = engine.environment.network, target, interface = session.tunnelInterface] {
            return network->ping(target, interface);
        },
        whileCurrent(session, [&engine](InternalSession& pinged, std::optional<double> milliseconds) {
            pinged.pingInFlight = false;
            // The display may have been switched off while the ping was out.
            if (!engine.state.configuration().watchdog.showPing) return;
            pinged.ping = milliseconds ? PingState(Ping::Reply{*milliseconds}) : Ping::NoReply{};
            engine.snapshots.publish();
        }));
}

} // namespace

void InternalLifecycle::pingRound() {
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        if (session->status != ConnectionStatus::connected) continue;
        auto target = session->farSide(engine.network.physical);
        if (target && engine.state.configuration().watchdog.showPing) {
            if (!session->pingInFlight) startPing(engine, *session, *target);
        } else if (!std::holds_alternative<Ping::Hidden>(std::exchange(session->ping, Ping::Hidden{}))) {
            // Published only when something other than Hidden was shown before.
            engine.snapshots.publish();
        }
    }
}

} // namespace nimbrel
