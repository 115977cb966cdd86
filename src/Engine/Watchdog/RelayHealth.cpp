#include "Engine/Watchdog/RelayHealth.h"

#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/DNSForwarding.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr Seconds localLimit = 2;
constexpr Seconds upstreamLimit = 3;
constexpr Seconds restartTime = 1;
constexpr int failuresWorthAWarning = 2;

} // namespace

RelayAnswers RelayAnswers::probe(DNSForwarding& relay, bool askUpstream) {
    bool local = relay.probeLocal(localLimit);
    return {local, local && askUpstream ? relay.probeUpstream(upstreamLimit) : std::nullopt};
}

template <class Step>
auto RelayHealth::whileRelaying(Step step) {
    session.dnsCheckInFlight = true;
    return [&context = engine, weak = session.weak_from_this(), generation = session.generation, step](auto... values) {
        auto held = weak.lock();
        if (!held) return;
        held->dnsCheckInFlight = false;
        if (held->generation != generation || held->dnsMode != ExitDNSMode::relay) return;
        // A session that has been replaced must not touch the relay of the one that took its place.
        if (context.sessions.exit != held) return;
        RelayHealth health(context, *held);
        std::invoke(step, health, values...);
    };
}

void RelayHealth::checkExitDNS() {
    if (!session.dnsCheckInFlight) probe(/*askUpstream=*/true, &RelayHealth::judge);
}

void RelayHealth::probe(bool askUpstream, Judgement judgement) {
    engine.scheduler.offload(
        [relay = engine.environment.dns, askUpstream] { return RelayAnswers::probe(*relay, askUpstream); },
        whileRelaying(judgement));
}

void RelayHealth::judge(const RelayAnswers& answers) {
    if (!answers.local) return restartExitDNS();
    if (!answers.upstream) return noteSilentUpstream();
    session.upstreamDNSFailures = 0;
    if (std::exchange(session.dnsWarning, std::nullopt)) engine.snapshots.publish();
    reportHealthy();
}

/// Restarting the relay would not help.
void RelayHealth::noteSilentUpstream() {
    std::string servers = exitDNSList(session);
    std::string tunnel = session.utun.value_or(engine.environment.wireGuard->interfaceKind());
    report(LogVerdict::failed, tr("DNS выхода %@ не отвечает через %@", servers, tunnel), tr("ничего"));
    if (++session.upstreamDNSFailures < failuresWorthAWarning) return;
    session.dnsWarning = tr("DNS выхода %@ не отвечает через туннель. Проверьте DNS на VPS и профиль выхода.", servers);
    engine.snapshots.publish();
}

void RelayHealth::restartExitDNS() {
    reportSilentRelay(tr("перезапуск ретранслятора"));
    ExitDNS& dns = engine.exitSystem.dns;
    dns.stopExitDNS();
    if (auto failure = dns.startRelay(session)) return fallBackToDirectDNS(failure);
    engine.direct.syncDirectZones();
    dns.syncSharedNetworkDNS();
    engine.scheduler.after(restartTime, whileRelaying([](RelayHealth& health) {
                               health.probe(/*askUpstream=*/false, &RelayHealth::judgeRestarted);
                           }));
}

void RelayHealth::judgeRestarted(const RelayAnswers& answers) {
    answers.local ? reportHealthy() : fallBackToDirectDNS(std::nullopt);
}

void RelayHealth::fallBackToDirectDNS(const std::optional<std::string>& startFailure) {
    session.dnsMode = ExitDNSMode::direct;
    engine.exitSystem.dns.stopExitDNS();
    session.upstreamDNSFailures = 0;
    session.dnsWarning =
        tr("Ретранслятор DNS перестал отвечать, DNS возвращён на %@ напрямую. Он вернётся при следующем подключении "
           "выхода.",
           exitDNSList(session));
    if (startFailure) {
        engine.logs.connection(session.id,
                               tr("Vodevov: DNS-ретранслятор не запустился: %@, DNS служб прямой", *startFailure));
    }
    engine.exitSystem.applyExitSystem(session);
    engine.resolvers.applyResolvers();
    reportSilentRelay(tr("прямой DNS выхода"));
    engine.snapshots.publish();
}

void RelayHealth::reportHealthy() const {
    report(LogVerdict::ok, tr("ретранслятор и DNS выхода отвечают"), tr("ничего"));
}

void RelayHealth::reportSilentRelay(const std::string& action) const {
    report(LogVerdict::failed, tr("ретранслятор не отвечает на 127.0.0.1:53"), action);
}

void RelayHealth::report(LogVerdict verdict, const std::string& result, const std::string& action) const {
    engine.watchdogLog.report(session.id, ProfileKind::exit, CheckKind::exitDNS, verdict, result, action);
}

} // namespace nimbrel
