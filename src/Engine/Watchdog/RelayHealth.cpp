/*
 * Probes the local DNS relay on a worker and judges it by its answer and by the counters of its
 * listeners. A check runs from checkExitDNS() through probe() to judge(), which may restart the
 * relay; a second look follows, and a relay that is still dead gives way to the exit's DNS
 * directly. Later checks try it again through retryGivenUpRelay(). The session's record carries
 * the state between these steps, and its in-flight flag keeps two checks from overlapping.
 */
#include "Engine/Watchdog/RelayHealth.h"

#include <thread>

#include "Base/Clock.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

// The local and the upstream limit add up to the 5 s that probe() may block.
constexpr Seconds localLimit = 2;
constexpr Seconds upstreamLimit = 3;
constexpr Seconds restartTime = 1;
constexpr int failuresWorthAWarning = 2;
constexpr Seconds guestsWindow = 0.5;

// The pointer leads into the given vector and is valid only as long as that vector is unchanged.
const DNSListenerWork* findListener(const std::vector<DNSListenerWork>& listeners, IPv4Address address) {
    auto found = std::ranges::find(listeners, address, &DNSListenerWork::address);
    return found == listeners.end() ? nullptr : &*found;
}

} // namespace

RelayAnswers RelayAnswers::probe(DNSForwarding& relay, bool askUpstream) {
    RelayAnswers answers{.before = relay.work()};
    // The window starts before the local probe, so only the rest is slept: after an answer in 0.2
    // s about 0.3 s remain. With the main listener alone there is no wait.
    Deadline guestsWatched(guestsWindow);
    answers.local = relay.probeLocal(localLimit);
    // A guests' listener that has a datagram waiting at both looks has had this long to take one.
    if (answers.before.size() > 1)
        std::this_thread::sleep_for(std::chrono::duration<double>(guestsWatched.remaining()));
    // The second look is taken before the upstream is asked, so that time does not count as work
    // of the relay.
    answers.after = relay.work();
    if (answers.local && askUpstream) answers.upstream = relay.probeUpstream(upstreamLimit);
    return answers;
}

// Leaves out the guests and the upstream. The counters are read a second time only when the probe
// got no answer.
bool RelayAnswers::serves(DNSForwarding& relay, Seconds limit) {
    RelayAnswers answers{.before = relay.work()};
    answers.local = relay.probeLocal(limit);
    if (answers.local) return true;
    answers.after = relay.work();
    return answers.mainIsWorking();
}

bool RelayAnswers::mainIsWorking() const {
    // Counters of different addresses cannot be compared, and an empty list has no main address.
    if (before.empty() || after.empty() || before.front().address != after.front().address) return false;
    const DNSListenerWork& then = before.front();
    const DNSListenerWork& now = after.front();
    // The probe itself is one datagram taken, and one answered when the relay gets so far: a relay that still reads
    // but answers nothing, or nothing right, does no work beyond it.
    constexpr std::int64_t probe = 1;
    // From 100 to 101 taken is just the probe and proves nothing; from 100 to 102 shows other
    // work. Either counter is enough.
    return now.taken - then.taken > probe || now.answered - then.answered > probe;
}

std::optional<IPv4Address> RelayAnswers::stalledGuestListener() const {
    // Index 0 is the main address, which mainIsWorking() judges. The guests' listeners are matched
    // by address, because their places may differ between the two looks; one that is new has no
    // earlier count and is passed over.
    for (std::size_t index = 1; index < after.size(); ++index) {
        const DNSListenerWork& now = after[index];
        const DNSListenerWork* then = findListener(before, now.address);
        if (then && then->waiting && now.waiting && now.taken == then->taken) return now.address;
    }
    return std::nullopt;
}

template <class Step>
auto RelayHealth::whileIn(ExitDNSMode mode, Step step) {
    // Set while the callback is being built, not when it runs, so the check counts as in flight
    // from the moment it is handed over.
    session.dnsCheckInFlight = true;
    return [&context = engine, weak = session.weak_from_this(), generation = session.generation, mode,
            step](auto... values) {
        auto held = weak.lock();
        if (!held) return;
        // Cleared before the tests below: an outdated answer is dropped, but it must not leave
        // later checks blocked.
        held->dnsCheckInFlight = false;
        if (held->generation != generation || held->dnsMode != mode) return;
        // A session that has been replaced must not touch the relay of the one that took its place.
        if (context.sessions.exit != held) return;
        // The instance that began the check may be gone by now, so the step gets a fresh one on
        // the same record.
        RelayHealth health(context, *held);
        std::invoke(step, health, values...);
    };
}

void RelayHealth::checkExitDNS() {
    if (!session.dnsCheckInFlight) probe(/*askUpstream=*/true, &RelayHealth::judge);
}

void RelayHealth::probe(bool askUpstream, Judgement judgement, ExitDNSMode during) {
    // The worker holds its own copy of the relay handle and touches neither the session nor this
    // object.
    engine.scheduler.offload(
        [relay = engine.environment.dns, askUpstream] { return RelayAnswers::probe(*relay, askUpstream); },
        whileIn(during, judgement));
}

void RelayHealth::judge(const RelayAnswers& answers) {
    // A missing answer alone does not condemn the relay; its main address must have been idle as
    // well.
    if (!answers.local && !answers.mainIsWorking()) {
        return restartExitDNS(tr("ретранслятор не отвечает на 127.0.0.1:53"));
    }
    // A stalled guests' listener causes a restart even when the main address answers.
    if (auto guests = answers.stalledGuestListener()) {
        return restartExitDNS(tr("ретранслятор не читает запросы на %@", *guests));
    }
    if (!answers.local) return reportBusy(answers);
    if (!answers.upstream) return noteSilentUpstream();
    session.upstreamDNSFailures = 0;
    // A snapshot is published only if there was a warning to take away.
    if (std::exchange(session.dnsWarning, std::nullopt)) engine.snapshots.publish();
    reportHealthy();
}

/// Restarting the relay would not help.
void RelayHealth::noteSilentUpstream() {
    std::string servers = exitDNSList(session);
    std::string tunnel = session.utun.value_or(engine.environment.wireGuard->interfaceKind());
    report(LogVerdict::failed, tr("DNS выхода %@ не отвечает через %@", servers, tunnel), tr("ничего"));
    // The first failure is only logged, the second in a row raises the warning. A good answer in
    // judge() sets the count back to zero.
    if (++session.upstreamDNSFailures < failuresWorthAWarning) return;
    session.dnsWarning = tr("DNS выхода %@ не отвечает через туннель. Проверьте DNS на VPS и профиль выхода.", servers);
    engine.snapshots.publish();
}

void RelayHealth::restartExitDNS(const std::string& reason) {
    report(LogVerdict::failed, reason, tr("перезапуск ретранслятора"));
    ExitDNS& dns = engine.exitSystem.dns;
    DNSForwarding& relay = *engine.environment.dns;
    // A port other than zero means that the relay still holds its sockets. Otherwise it is stopped
    // and started anew, and the direct zones and the shared network's DNS have to be synced to it
    // again.
    if (relay.localPort() != 0) {
        // Its sockets go over to the fresh loops and stay bound, so that nobody can take an address of ours meanwhile.
        if (auto failure = relay.restart()) return fallBackToDirectDNS(failure);
    } else {
        dns.stopExitDNS();
        if (auto failure = dns.startRelay(session)) return fallBackToDirectDNS(failure);
        engine.direct.syncDirectZones();
        dns.syncSharedNetworkDNS();
    }
    // The check stays marked as in flight during this pause, so a regular check cannot probe a
    // relay that is just coming up.
    engine.scheduler.after(restartTime, whileIn(ExitDNSMode::relay, [](RelayHealth& health) {
                               health.probe(/*askUpstream=*/false, &RelayHealth::judgeRestarted);
                           }));
}

void RelayHealth::judgeRestarted(const RelayAnswers& answers) {
    if (answers.local) return reportHealthy();
    // The relay did start here, so the fallback has no start failure to log.
    answers.mainIsWorking() ? reportBusy(answers) : fallBackToDirectDNS(std::nullopt);
}

void RelayHealth::fallBackToDirectDNS(const std::optional<std::string>& startFailure) {
    // Mode and flag are set before the system settings and resolvers are applied, so that those
    // work from the direct mode. The flag is also what lets retryGivenUpRelay() act later.
    session.dnsMode = ExitDNSMode::direct;
    session.relayGivenUp = true;
    engine.exitSystem.dns.stopExitDNS();
    session.upstreamDNSFailures = 0;
    session.dnsWarning =
        tr("Ретранслятор DNS перестал отвечать, DNS возвращён на %@ напрямую, пока он не ответит снова.",
           exitDNSList(session));
    if (startFailure) {
        engine.logs.connection(session.id,
                               tr("Vodevov: DNS-ретранслятор не запустился: %@, DNS служб прямой", *startFailure));
    }
    engine.exitSystem.applyExitSystem(session);
    engine.resolvers.applyResolvers();
    report(LogVerdict::failed, tr("ретранслятор не отвечает на 127.0.0.1:53"), tr("прямой DNS выхода"));
    engine.snapshots.publish();
}

void RelayHealth::retryGivenUpRelay() {
    if (session.dnsCheckInFlight || !session.relayGivenUp) return;
    // Quietly: the warning says that the relay is away, and every check would otherwise say it again.
    if (engine.exitSystem.dns.startRelay(session)) return engine.exitSystem.dns.stopExitDNS();
    // The session stays in direct mode during this probe, and whileIn() has to expect that mode or
    // the answer would be dropped.
    probe(/*askUpstream=*/false, &RelayHealth::judgeRetried, ExitDNSMode::direct);
}

void RelayHealth::judgeRetried(const RelayAnswers& answers) {
    if (!session.relayGivenUp) return;
    // Still silent: the relay is stopped again, and mode, flag and warning stay for the next try.
    if (!answers.local) return engine.exitSystem.dns.stopExitDNS();
    session.dnsMode = ExitDNSMode::relay;
    session.relayGivenUp = false;
    session.dnsWarning.reset();
    engine.direct.syncDirectZones();
    engine.exitSystem.dns.syncSharedNetworkDNS();
    engine.exitSystem.applyExitSystem(session);
    engine.resolvers.applyResolvers();
    reportHealthy();
    engine.snapshots.publish();
}

void RelayHealth::reportHealthy() const {
    report(LogVerdict::ok, tr("ретранслятор и DNS выхода отвечают"), tr("ничего"));
}

void RelayHealth::reportBusy(const RelayAnswers& answers) const {
    // front() needs both lists filled. The callers get here only after mainIsWorking() has held,
    // which rules out empty ones. The numbers are differences, so 100 and then 140 taken are shown
    // as 40, the probe included.
    const DNSListenerWork& then = answers.before.front();
    const DNSListenerWork& now = answers.after.front();
    report(LogVerdict::ok,
           tr("ретранслятор занят: принято %@, отвечено %@, отброшено системой %@", now.taken - then.taken,
              now.answered - then.answered, now.dropped - then.dropped),
           tr("ничего"));
}

void RelayHealth::report(LogVerdict verdict, const std::string& result, const std::string& action) const {
    engine.watchdogLog.report(session.id, ProfileKind::exit, CheckKind::exitDNS, verdict, result, action);
}

} // namespace nimbrel
