/*
 * Chooses between the local relay and the exit's own DNS servers, and keeps the relay supplied
 * with its upstream, the sessions' zones and the shared networks' addresses. decideExitDNS starts
 * and probes the relay, and a problem there leads to the direct servers and a warning. Zones and
 * shared addresses are compared with what was last given, to spare the relay needless updates.
 * stopExitDNS empties those copies along with the relay's zones, so the two still agree at the
 * next start.
 */
#include "Engine/Exit/ExitDNS.h"

#include "Engine/Direct/DirectRouting.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/Watchdog/RelayHealth.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/DNSForwarding.h"
#include "Platform/EngineEnvironment.h"
#include "Platform/ExitSharingNATManaging.h"

namespace nimbrel {
namespace {

constexpr Seconds probeLimit = 2;
/// A C library that asked the relay just before the file changed asks it again after 5 s without an answer.
constexpr Seconds sessionDomainsLinger = 6;

} // namespace

std::string exitDNSList(const ExitSession& session) {
    return Text::join(session.profile.dnsAddresses(), ", ");
}

std::vector<IPv4Address> dnsServersForExit(const ExitSession& session) {
    if (session.dnsMode == ExitDNSMode::relay) return {IPv4Address(127, 0, 0, 1)};
    return session.profile.dnsAddresses();
}

void ExitDNS::decideExitDNS(ExitSession& session) {
    const EngineEnvironment& machine = engine.environment;
    bool allowed = !machine.files->exists(machine.paths.noDNSProxyFile());
    // A relay that the file forbids is no problem: the mode becomes direct without a warning, and
    // relayGivenUp stays false.
    auto problem = allowed ? startRelay(session) : std::nullopt;
    // A reconnect can come in the middle of a flood, which the relay still serves.
    if (allowed && !problem && !RelayAnswers::serves(*machine.dns, probeLimit))
        problem = tr("ретранслятор не отвечает на 127.0.0.1:53");

    session.dnsMode = allowed && !problem ? ExitDNSMode::relay : ExitDNSMode::direct;
    session.upstreamDNSFailures = 0;
    // As one that the watchdog gave up: it is tried again at the next checks.
    session.relayGivenUp = problem.has_value();
    session.dnsWarning.reset();
    if (session.dnsMode == ExitDNSMode::direct) stopExitDNS();
    if (problem) {
        session.dnsWarning =
            tr("Ретранслятор DNS не запустился (%@), DNS идёт на %@ напрямую.", *problem, exitDNSList(session));
        engine.logs.connection(session.id,
                               tr("Vodevov: DNS-ретранслятор не запустился: %@, DNS служб прямой", *problem));
    }
    // Only after dnsMode is set, since syncDirectZones opens the zones just for an exit in relay
    // mode.
    engine.direct.syncDirectZones();
    syncSharedNetworkDNS();
}

std::optional<std::string> ExitDNS::startRelay(const ExitSession& session) {
    // For a relay that already runs, only the upstream changes. The flag is set after a successful
    // start, so a failed one is tried again by the next call.
    if (!exitDNSRunning) {
        if (auto problem = engine.environment.dns->start()) return problem;
        exitDNSRunning = true;
    }
    pointRelayAt(session);
    return std::nullopt;
}

void ExitDNS::pointRelayAt(const ExitSession& session) const {
    std::optional<DNSUpstream> upstream;
    if (session.utun) upstream = DNSUpstream{session.profile.dnsAddresses(), *session.utun};
    engine.environment.dns->setUpstream(std::move(upstream));
}

void ExitDNS::relaySessionDomains(bool relayed) {
    if (!relayed) lingering.cancel();
    sessionDomainsRelayed = relayed;
    syncSessionDomains();
}

void ExitDNS::syncSessionDomains() {
    if (!exitDNSRunning) return;
    // When the domains are no longer relayed the list is empty, and sending it clears what the
    // relay held.
    auto zones = sessionDomainsRelayed ? engine.resolvers.sessionZones() : std::vector<DNSDirectZones>();
    if (zones == relayedZones) return;
    relayedZones = zones;
    engine.environment.dns->setSessionZones(std::move(zones));
}

// If the file leaves the relay at 0 s, a further call with false at 3 s changes nothing, and the
// domains go at 6 s. With no wait pending, the same call drops them at once.
void ExitDNS::dropSessionDomains(bool fileJustLeftTheRelay) {
    if (fileJustLeftTheRelay) {
        lingering = engine.scheduler.schedule(sessionDomainsLinger, [this] { relaySessionDomains(false); });
    } else if (!lingering.isPending()) {
        relaySessionDomains(false);
    }
}

void ExitDNS::stopExitDNS() {
    // The relay keeps its zones over a stop.
    lingering.cancel();
    sessionDomainsRelayed = false;
    relayedZones.clear();
    engine.environment.dns->setSessionZones({});
    sharedDNSAddresses.clear();
    sharedDNSFailures.clear();
    engine.direct.clearDirectZones();
    // The flag is cleared in the same step, so a second call does not stop the relay again.
    if (std::exchange(exitDNSRunning, false)) engine.environment.dns->stop();
}

void ExitDNS::syncSharedNetworkDNS() {
    auto exit = engine.sessions.activeExit();
    if (!exitDNSRunning || !exit) return;
    std::vector<IPv4Address> wanted = engine.environment.exitSharingNAT->sharedNetworkAddresses();
    // Unchanged addresses end the pass only if none failed last time; otherwise the whole list is
    // given again.
    if (wanted == sharedDNSAddresses && sharedDNSFailures.empty()) return;

    auto reported = std::exchange(sharedDNSFailures, {});
    for (const auto& [address, reason] : engine.environment.dns->setSharedAddresses(wanted)) {
        sharedDNSFailures.insert(address);
        // An address that fails in two passes running is logged the first time only. If it works
        // in between, its next failure is logged again.
        if (reported.contains(address)) continue;
        engine.logs.connection(exit->id, tr("Vodevov: DNS для общей сети на %@ не запустился: %@", address, reason));
    }
    sharedDNSAddresses = std::move(wanted);
}

} // namespace nimbrel
