/*
 * Carries a wish to turn a profile on or off into the stored switches first and into its session
 * second. Turning on stops if the switches cannot be stored, whereas turning off goes on
 * regardless. Each start passes through a prepare step that makes or refreshes the session record,
 * and then a start overload that chooses between a fresh start, a restart and, for internal
 * profiles, a pause. There is one slot for an exit session, so preparing an exit stops a different
 * one that holds it.
 */
#include "Engine/Switchboard.h"

#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

template <class Record, class Profile>
void prepare(std::shared_ptr<Record>& session, const Profile& profile, StartMode mode) {
    // An existing record is updated in place, so whoever already holds the shared pointer sees the
    // new profile and the run's other data is kept.
    if (!session) session = std::make_shared<Record>(profile);
    session->profile = profile;
    session->staleRemote = false;
    // An automatic start leaves the connecting mark and the uptime alone. Those begin afresh for a
    // start by the user.
    if (mode != StartMode::manual) return;
    session->markConnecting();
    session->uptime.reset();
}

} // namespace

HelperResponse Switchboard::setEnabled(UUID id, bool on) {
    // An unknown id is refused before any switch changes, so turnOn and turnOff can rely on the id
    // being in the configuration.
    if (!engine.state.configuration().kind(id)) return Response::Failure{tr("Подключение не найдено")};
    HelperResponse response = on ? turnOn(id) : turnOff(id);
    // Published after failures too, since turnOff changes the switches and stops the session even
    // when its save fails.
    engine.snapshots.publish();
    return response;
}

HelperResponse Switchboard::turnOn(UUID id) {
    const NimbrelConfiguration& configuration = engine.state.configuration();
    // Works on a copy, so a failed store leaves the current switches, including the pause, as they
    // were.
    Switches next = engine.state.switches;
    bool wasPaused = next.gatewayPauses.erase(id) > 0;
    // Turning on an exit turns off the others. With internal profile A and exit X enabled, turning
    // on exit Y gives A and Y. The id itself may be erased here too and is inserted again below.
    if (configuration.exit(id)) std::erase_if(next.enabledIDs, [&](UUID other) { return configuration.exit(other); });
    next.enabledIDs.insert(id);
    if (auto failure = engine.state.store(std::move(next))) return answer(failure);
    endPause(id);

    auto session = engine.sessions.find(id);
    // A session that is under way is not restarted. One that has failed for good does get a new
    // start, even if it still counts as starting or running.
    if (session && session->isStartingOrRunning() && !session->hasFailedForGood()) return Response::Ok{};
    std::string name = configuration.displayName(id).value_or("");
    engine.watchdogLog.record(
        id, LogVerdict::ok, tr("Включение"),
        wasPaused ? tr("подключено вручную во время паузы: «%@»", name) : tr("включено вручную: «%@»", name),
        tr("запуск"));
    // The start may wait seconds for DNS, and the application is to see it under way meanwhile.
    if (!prepareInternal(id, StartMode::manual)) prepareExit(id, StartMode::manual);
    // Has to come after the prepare step, which makes the record and marks it as connecting, and
    // before startSession, which may block.
    engine.snapshots.publish();
    startSession(id, StartMode::manual);
    return Response::Ok{};
}

// A full disk must not keep a tunnel up: the session stops whether or not that could be written down.
HelperResponse Switchboard::turnOff(UUID id) {
    // Changed in memory directly, not through store, which would keep the old switches if the
    // write failed. The failure is still returned at the end.
    engine.state.switches.enabledIDs.erase(id);
    engine.state.switches.gatewayPauses.erase(id);
    WriteFailure failure = engine.state.saveState();
    endPause(id);

    std::string name = engine.state.configuration().displayName(id).value_or("");
    engine.watchdogLog.record(id, LogVerdict::ok, tr("Выключение"), tr("выключено вручную: «%@»", name),
                              tr("остановка"));
    if (auto session = engine.sessions.internal(id)) engine.internals.stopInternal(*session);
    if (auto session = engine.sessions.exitWith(id)) engine.exit.stopExit(*session);
    // Comes after both stops, so the system settings are brought in line with the sessions that
    // remain.
    engine.syncSystem();
    return answer(failure);
}

void Switchboard::endPause(UUID id) {
    if (auto session = engine.sessions.internal(id)) {
        session->pauseWork.cancel();
        session->kicks = 0;
    }
}

HelperResponse Switchboard::disableAll() {
    // Clears enabled ids and pauses together. As in turnOff, a failed save is reported but does
    // not keep the sessions running.
    engine.state.switches = {};
    WriteFailure failure = engine.state.saveState();
    stopAllSessions();
    engine.syncSystem();
    engine.snapshots.publish();
    return answer(failure);
}

void Switchboard::startSession(UUID id, StartMode mode) {
    // The prepare call also tells the kinds apart: it returns null for an id that is not an
    // internal profile. An id that is neither kind starts nothing.
    if (auto internal = prepareInternal(id, mode)) {
        start(*internal);
    } else if (auto exit = prepareExit(id, mode)) {
        start(*exit);
    }
}

void Switchboard::startEnabledSessions() {
    // A list of its own, so both loops go over the same ids even if a start changes the switches.
    std::vector<UUID> ids = engine.state.orderedEnabled();
    // Only a session with a record gets reject routes, and each start may wait seconds for DNS.
    for (UUID id : ids) {
        if (!prepareInternal(id, StartMode::automatic)) prepareExit(id, StartMode::automatic);
    }
    for (UUID id : ids) startSession(id, StartMode::automatic);
}

void Switchboard::start(InternalSession& session) {
    // A stored pause outlives a restart of the helper. It is resumed while it still holds and the
    // profile is still single-device; otherwise it is forgotten and the start goes ahead.
    if (auto pause = engine.state.pause(session.id)) {
        if (session.profile.singleDevice && engine.internals.pauseStillHolds(*pause)) {
            return engine.internals.enterPause(session, *pause);
        }
        engine.internals.forgetPause(session.id);
    }
    // A program that is already running is restarted rather than started a second time beside the
    // first.
    if (!session.programRuns()) return engine.internals.startInternal(session);
    session.markConnecting();
    engine.internals.hardRestart(session);
}

void Switchboard::start(ExitSession& session) {
    if (!session.programRuns()) return engine.exit.startExit(session);
    session.markConnecting();
    engine.exit.hardRestartExit(session);
}

void Switchboard::stopAllSessions() {
    for (const auto& session : engine.sessions.allInternals()) engine.internals.stopInternal(*session);
    if (auto session = engine.sessions.exit) engine.exit.stopExit(*session);
}

std::shared_ptr<InternalSession> Switchboard::prepareInternal(UUID id, StartMode mode) {
    const InternalProfile* profile = engine.state.configuration().profile(id);
    if (!profile) return nullptr;
    // A reference into the table, so prepare puts a newly made record straight into its slot.
    auto& session = engine.sessions.internals[id];
    prepare(session, *profile, mode);
    if (mode == StartMode::manual) session->firstLogin = true;
    return session;
}

std::shared_ptr<ExitSession> Switchboard::prepareExit(UUID id, StartMode mode) {
    const ExitProfile* profile = engine.state.configuration().exit(id);
    if (!profile) return nullptr;
    // The copy keeps the other session alive while it is stopped and its slot is emptied. Without
    // the reset, prepare would find that record and put this profile into it. The same exit keeps
    // its record.
    if (auto other = engine.sessions.exit; other && other->id != id) {
        engine.exit.stopExit(*other);
        engine.sessions.exit.reset();
    }
    prepare(engine.sessions.exit, *profile, mode);
    return engine.sessions.exit;
}

} // namespace nimbrel
