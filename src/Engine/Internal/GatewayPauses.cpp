#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/Switchboard.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/Backoff.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

/// After a pause's deadline the application gets this long to claim the gateway and lift the pause itself.
constexpr Seconds graceAfterDeadline = 30;
constexpr int kicksToPause = 2;

} // namespace

HelperResponse InternalLifecycle::setPause(UUID id, const std::optional<GatewayPause>& pause) {
    const InternalProfile* profile = engine.state.configuration().profile(id);
    if (!profile) return Response::Failure{tr("Подключение не найдено")};
    if (!pause) {
        liftPause(id, tr("пауза снята"));
    } else if (profile->singleDevice && engine.state.isOn(id)) {
        pauseGateway(id, *pause);
    }
    engine.snapshots.publish();
    return answer(engine.state.saveState());
}

void InternalLifecycle::pauseGateway(UUID id, const GatewayPause& pause) {
    auto session = engine.switchboard.prepareInternal(id, StartMode::automatic);
    if (!session) return;
    engine.state.switches.gatewayPauses.insert_or_assign(id, pause);
    engine.state.saveState();
    Date now = engine.scheduler.now();
    const TimeZone& zone = engine.environment.timeZone;
    engine.watchdogLog.record(id, LogVerdict::ok, tr("Пауза"), pause.summary(now, zone), pause.shortText(now, zone));
    enterPause(*session, pause);
}

void InternalLifecycle::enterPause(InternalSession& session, const GatewayPause& pause) {
    halt(session);
    session.phase = SessionPhase::paused;
    session.status = ConnectionStatus::paused;
    session.uptime.reset();
    session.attempts = session.kicks = session.silentRestarts = 0;
    session.detail.reset();
    session.warnings.clear();
    session.certificate.reset();
    if (pause.until) {
        Seconds left = std::max(0.0, *pause.until + graceAfterDeadline - engine.scheduler.now());
        session.pauseWork =
            engine.scheduler.schedule(left, [this, id = session.id] { liftPause(id, tr("срок паузы вышел")); });
    }
    engine.syncSystem();
    engine.snapshots.publish();
}

void InternalLifecycle::forgetPause(UUID id) {
    if (engine.state.switches.gatewayPauses.erase(id) == 0) return;
    if (auto session = engine.sessions.internal(id)) session->pauseWork.cancel();
    engine.state.saveState();
}

void InternalLifecycle::liftPause(UUID id, const std::string& why) {
    forgetPause(id);
    auto session = engine.sessions.internal(id);
    if (!session || session->phase != SessionPhase::paused || !engine.state.isOn(id)) return;
    engine.watchdogLog.record(id, LogVerdict::ok, tr("Пауза"), why, tr("подключаемся"));
    // The other device may still push back once, as after a start by hand.
    engine.switchboard.startSession(id, StartMode::manual);
}

bool InternalLifecycle::pauseStillHolds(const GatewayPause& pause) const {
    return !pause.until || engine.scheduler.now() < *pause.until + graceAfterDeadline;
}

void InternalLifecycle::checkPauseDeadlines() {
    // A copy: lifting a pause removes its entry.
    for (const auto& [id, pause] : std::map(engine.state.switches.gatewayPauses)) {
        if (!pauseStillHolds(pause)) liftPause(id, tr("срок паузы вышел"));
    }
}

void InternalLifecycle::closedBySingleDeviceGateway(InternalSession& session) {
    Date now = engine.scheduler.now();
    Seconds connectedFor = now - session.connectedAt.value_or(now);
    // Only a close soon after the login is a kick; a later one ends the row.
    bool early = connectedFor < Backoff::stableAfter;
    session.kicks = early ? session.kicks + 1 : 0;
    if (early) session.kickedAt = now;
    if (session.kicks >= kicksToPause) {
        return pauseGateway(session.id, GatewayPause(std::nullopt, std::nullopt, /*isManual=*/true));
    }

    // Right after we took the gateway, the device that lost it signs in once more. Otherwise it is we who lost it, and
    // the application needs time to find out.
    bool displaced = session.firstLogin && connectedFor < Backoff::takeoverAftershock;
    retryLater(session, tr("Шлюз закрыл сессию: возможно, этим логином подключилось другое устройство."),
               displaced ? Backoff::afterDisplacement : Backoff::singleDeviceGrace);
}

} // namespace nimbrel
