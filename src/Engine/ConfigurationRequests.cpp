/*
 * Takes a new configuration into the running engine. The check functions fold the direct sets in
 * and judge the result without the engine; applyConfiguration, stageRemote and replaceAll then
 * take that verdict, store it, and only afterwards touch the sessions, so a refusal or a failed
 * write leaves them as they were. What has to be compared with the old state is worked out before
 * the store. The helpers after it read the new configuration and secrets from the engine's state.
 */
#include "Engine/ConfigurationRequests.h"

#include "Base/Collections.h"
#include "DirectSets/DirectListComposer.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/SessionCarryOver.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/StoredState.h"
#include "Engine/Switchboard.h"
#include "Engine/Watchdog/Watchdog.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Models/LimitedSecrets.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {
namespace {

Response::Failure refusal(std::vector<ConfigurationValidator::Problem> problems) {
    constexpr std::size_t mostShown = 5;
    // Seven problems are cut to five; two stay two, since resizing to five would add empty ones.
    problems.resize(std::min(problems.size(), mostShown));
    return {Text::join(problems, "\n")};
}

CheckedConfiguration judged(NimbrelConfiguration view, std::vector<ConfigurationValidator::Problem> problems) {
    if (!problems.empty()) return tl::unexpected(refusal(std::move(problems)));
    return StoredState::Prepared(std::move(view));
}

// Looks profiles up in the engine's state, so it has to run after the store. Sessions are stopped
// first and leave the table afterwards.
void dropSessionsWithoutProfile(EngineContext& engine) {
    const NimbrelConfiguration& configuration = engine.state.configuration();
    for (const auto& session : engine.sessions.allInternals()) {
        if (configuration.profile(session->id)) continue;
        engine.internals.stopInternal(*session);
        engine.sessions.internals.erase(session->id);
    }
    if (auto exit = engine.sessions.exit; exit && !configuration.exit(exit->id)) engine.exit.stopExit(*exit);
}

// Records of domains no longer listed go at once, but lookups are asked for only while an exit is
// enabled.
void followDirectList(EngineContext& engine) {
    engine.direct.dropUnlistedRecords();
    if (engine.sessions.enabledExit()) engine.direct.refreshDirectDomains(Refresh::whenDue);
}

/// A session that has failed for good waits for the user.
void startIdleSessions(EngineContext& engine) {
    for (UUID id : engine.state.orderedEnabled()) {
        auto session = engine.sessions.find(id);
        // An enabled id without a session is started as well; sessions in any phase but idle are
        // left alone.
        if (!session || (session->phase == SessionPhase::idle && !session->hasFailedForGood())) {
            engine.switchboard.startSession(id, StartMode::automatic);
        }
    }
}

template <class Secrets>
bool sameSecret(const std::map<UUID, Secrets>& before, const std::map<UUID, Secrets>& after, UUID id) {
    const Secrets* old = valueAt(before, id);
    const Secrets* now = valueAt(after, id);
    // With one of the two missing, the pointers differ, so a secret that has appeared or gone
    // counts as changed. Missing on both sides counts as the same.
    return old && now ? *old == *now : old == now;
}

template <class Record, class Profile>
void stage(Record& session, const Profile& profile, bool secretIsSame) {
    // Routes or a program may still be there when the phase no longer says running, and they
    // belong to the old profile. Such a session keeps that profile and is only marked; any other
    // takes the new one at once.
    bool live = session.isStartingOrRunning() || session.programRuns() || session.routesActive;
    session.staleRemote = live && (session.profile != profile || !secretIsSame);
    if (!live) session.profile = profile;
}

// Needs dropSessionsWithoutProfile to have run: the profile of each internal session is
// dereferenced without a check.
void stageSessions(EngineContext& engine, const SecretsBundle& before) {
    const NimbrelConfiguration& configuration = engine.state.configuration();
    const SecretsBundle& secrets = engine.state.secrets();
    for (const auto& [id, session] : engine.sessions.internals) {
        stage(*session, *configuration.profile(id), sameSecret(before.internals, secrets.internals, id));
    }
    if (const auto& exit = engine.sessions.exit) {
        stage(*exit, *configuration.exit(exit->id), sameSecret(before.exits, secrets.exits, exit->id));
    }
}

// Starts nothing but sessions that wait for secrets and now have one that is not empty. It comes
// after stageSessions, so that a waiting session that is not live already has the new profile.
void startSessionsThatGotSecrets(EngineContext& engine) {
    const SecretsBundle& secrets = engine.state.secrets();
    for (const auto& session : engine.sessions.allInternals()) {
        if (session->phase == SessionPhase::waitingSecrets && !secrets.ofProfile(session->id).password.empty()) {
            engine.internals.startInternal(*session);
        }
    }
    auto exit = engine.sessions.exit;
    if (exit && exit->phase == SessionPhase::waitingSecrets && !secrets.ofExit(exit->id).privateKey.empty()) {
        engine.exit.startExit(*exit);
    }
}

// The system is brought into line before the snapshot is published, so that the snapshot comes
// after the change.
HelperResponse finish(EngineContext& engine) {
    engine.syncSystem();
    engine.snapshots.publish();
    return Response::Ok{};
}

} // namespace

// Judged without secrets, as this request brings none.
CheckedConfiguration checkApplied(NimbrelConfiguration configuration) {
    NimbrelConfiguration view = engineView(std::move(configuration));
    auto problems = ConfigurationValidator::validate(view);
    return judged(std::move(view), std::move(problems));
}

CheckedConfiguration checkStaged(NimbrelConfiguration configuration, const SecretsBundle& secrets) {
    NimbrelConfiguration view = engineView(std::move(configuration));
    // The exit's private key may arrive later than its profile: an exit waiting for secrets is
    // started by startSessionsThatGotSecrets once the key is there.
    auto problems = ConfigurationValidator::validate(view, secrets, /*allowEmptyExitPrivateKey=*/true);
    return judged(std::move(view), std::move(problems));
}

CheckedConfiguration checkReplacement(NimbrelConfiguration configuration, const SecretsBundle& secrets) {
    // What is judged is what will run: the sets folded in can settle what the flat list alone gets wrong.
    NimbrelConfiguration view = engineView(std::move(configuration));
    auto problems = ConfigurationValidator::validate(view, secrets);
    return judged(std::move(view), std::move(problems));
}

HelperResponse applyConfiguration(EngineContext& engine, CheckedConfiguration checked) {
    if (!checked) return checked.error();
    const NimbrelConfiguration& view = checked->view();

    // Compared before the store, which replaces the old list and takes over the checked
    // configuration that view refers to.
    bool directListChanged = view.directList != engine.state.configuration().directList;
    // Kept beyond the store to tell which pauses it has ended.
    Switches before = engine.state.switches;
    Switches next = before;
    next.dropUnknownIDs(view);
    next.dropNeedlessPauses(view);
    next.ensureSingleExit(view);
    if (auto failure = engine.state.store(std::move(*checked), std::move(next))) return answer(failure);

    dropSessionsWithoutProfile(engine);
    for (const auto& session : engine.sessions.allInternals()) {
        // True only for a session that was paused before and is not paused in the stored switches.
        bool pauseDropped = before.gatewayPauses.contains(session->id) && !engine.state.pause(session->id);
        carryOver(engine, *session, pauseDropped);
    }
    if (auto exit = engine.sessions.exit) carryOver(engine, *exit);
    if (directListChanged) followDirectList(engine);
    // Also with unchanged settings: staging may have brought them earlier, or an uninstall stopped the timers.
    engine.watchdog.restartTimersIfNeeded();
    // Comes after carryOver, so that a session left idle by it is started within the same request.
    startIdleSessions(engine);
    return finish(engine);
}

HelperResponse stageRemote(EngineContext& engine, CheckedConfiguration checked, SecretsBundle secrets) {
    if (!checked) return checked.error();
    const NimbrelConfiguration& view = checked->view();

    bool directListChanged = view.directList != engine.state.configuration().directList;
    // A copy, because the store replaces the secrets and stageSessions compares the two.
    SecretsBundle before = engine.state.secrets();
    // The switches stay as they are but for unknown ids, and idle sessions are not started:
    // settings from sync turn nothing on.
    Switches next = engine.state.switches;
    next.dropUnknownIDs(view);
    // Done while view can still be read, before the store takes the configuration.
    secrets = limitedTo(view, std::move(secrets));
    if (auto failure = engine.state.store(std::move(*checked), std::move(next), std::move(secrets))) {
        return answer(failure);
    }

    dropSessionsWithoutProfile(engine);
    stageSessions(engine, before);
    startSessionsThatGotSecrets(engine);
    if (directListChanged) followDirectList(engine);
    return finish(engine);
}

HelperResponse replaceAll(EngineContext& engine, CheckedConfiguration checked, SecretsBundle secrets) {
    if (!checked) return checked.error();
    secrets = limitedTo(checked->view(), std::move(secrets));
    // The empty switches leave everything off. The store comes before the stopping, so that an
    // import that cannot be written interrupts no session.
    if (auto failure = engine.state.store(std::move(*checked), {}, std::move(secrets))) return answer(failure);

    // Sessions are stopped while the table still has them, and only then cleared.
    engine.switchboard.stopAllSessions();
    engine.sessions.internals.clear();
    engine.direct.clearRecords();
    const NimbrelConfiguration& stored = engine.state.configuration();
    engine.watchdogLog.record(
        std::nullopt, LogVerdict::ok, tr("Импорт"),
        tr("настройки заменены: %@ подключений, %@ выходов", stored.profiles.size(), stored.exits.size()),
        tr("все подключения выключены"));
    engine.watchdog.restartTimersIfNeeded();
    return finish(engine);
}

} // namespace nimbrel
