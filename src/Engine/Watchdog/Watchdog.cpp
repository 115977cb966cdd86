#include "Engine/Watchdog/Watchdog.h"

#include "Base/ThreadPriority.h"

#include "Engine/Exit/ExitSystem.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/Lifetime.h"
#include "Engine/ProxyBypassUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/Watchdog/Detours.h"
#include "Engine/Watchdog/ExitChecks.h"
#include "Engine/Watchdog/Inspection.h"
#include "Engine/Watchdog/NetworkMonitor.h"
#include "Engine/Watchdog/RouteProbe.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"
#include "Platform/FenceKeeping.h"

namespace nimbrel {
namespace {

constexpr Seconds monitorPeriod = 3;
constexpr Seconds firstPingDelay = 1;
constexpr Seconds checksAfterWake = 1;

} // namespace

Watchdog::Periods Watchdog::wantedPeriods() const {
    WatchdogSettings settings = engine.state.configuration().watchdog.clamped();
    return {static_cast<Seconds>(settings.periodSeconds), static_cast<Seconds>(settings.pingPeriodSeconds)};
}

void Watchdog::startTimers() {
    Periods periods = wantedPeriods();
    timers = Timers{
        periods,
        engine.scheduler.repeat(periods.tick, periods.tick, [this] { tick(); }),
        engine.scheduler.repeat(firstPingDelay, periods.ping, [this] { engine.internals.pingRound(); }),
        engine.scheduler.repeat(monitorPeriod, monitorPeriod, [this] { monitor(Refresh::whenDue); }),
    };
}

void Watchdog::restartTimersIfNeeded() {
    if (engine.lifetime.bootstrapped() && (!timers || timers->periods != wantedPeriods())) startTimers();
}

void Watchdog::tick() {
    if (!engine.lifetime.bootstrapped()) return;
    inspectSessions(engine);
    // What no notice told of, or what a change that failed as a whole left.
    if (FenceKeeping* fence = engine.environment.fence.get()) {
        FenceRepair repair = fence->restoreAndPrune();
        // What no notice told of.
        repair.merge(fence->restorePacketFilter());
        if (!repair.empty()) lostRouteRepairs.heard({.fence = repair});
    }
    engine.exitSystem.reassertExitSystem();
    engine.exitSystem.keepSharing();
    exitDNSNotes.retryExitDNSRestore();
    engine.internals.checkPauseDeadlines();
    engine.proxyBypass.updateProxyBypass(Refresh::whenDue);
    engine.snapshots.publish();
}

void Watchdog::monitor(Refresh longRound) {
    if (!engine.lifetime.bootstrapped()) return;
    engine.lifetime.settleProtection();
    bool slept = engine.environment.power->pollWake();
    NetworkMonitor(engine).followPhysicalNetwork();
    if (slept) {
        wokeUp();
    } else if (longRound == Refresh::now) {
        tick();
    }
    engine.exitSystem.dns.syncSharedNetworkDNS();
    exitDNSNotes.noteExitDNS();
    watchExitTraffic(engine);
    watchDetours(engine);
}

void Watchdog::wokeUp() {
    engine.watchdogLog.record(std::nullopt, LogVerdict::ok, tr("Сон"), engine.environment.power->wakeMessage(),
                              tr("все проверки через 1 с"));
    // The failures before the sleep say nothing about the network after it.
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        if (!session->hasFailedForGood()) session->attempts = std::min(session->attempts, 1);
    }
    NetworkMonitor(engine).retryWaitingNow();
    engine.scheduler.after(checksAfterWake, [this] { tick(); });
}

void Watchdog::repairLostRoutes(const RouteLosses& losses) {
    if (!engine.lifetime.bootstrapped()) return;
    // At once, not at the next tick: the guests' traffic goes nowhere meanwhile.
    if (losses.packetFilterChanged) engine.exitSystem.keepSharing();
    lostRouteRepairs.heard(ownLosses(losses, engine.routes.reconciler.installed()));
}

void Watchdog::probe(UUID id, uid_t asker, std::function<void(HelperResponse)> answer) {
    auto probe = RouteProbe::prepare(engine, id);
    if (!probe) return answer(Response::Failure{tr("Подключение не найдено")});
    engine.scheduler.offload(
        [probe = std::move(*probe), asker] {
            // A user's share of the lane is its share of the lookups too: those of others run behind root's.
            ThreadPriority behind = ThreadPriority::forUser(asker);
            return probe.ask();
        },
        [&context = engine, answer = std::move(answer)](RouteProbe::Answer asked) {
            answer(Response::Probe{RouteProbe::keep(context, std::move(asked))});
        },
        // Root's result goes ahead of the members' results that wait on the queue, as its request went ahead.
        asker == 0 ? Mailbox::Lane::ahead : Mailbox::Lane::inTurn);
}

} // namespace nimbrel
