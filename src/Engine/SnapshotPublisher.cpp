/*
 * Builds one picture of the engine's state and hands it to readers and to an observer. Each
 * profile and exit of the configuration gets an entry, with or without a live session; a live one
 * adds what it knows, first the common fields and then those of its kind. Building only reads the
 * engine, so code that changes the state calls publish afterwards.
 */
#include "Engine/SnapshotPublisher.h"

#include "Base/Collections.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/NetworkView.h"
#include "Engine/ProxyBypassUpkeep.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/StoredState.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

void showCommon(const Session& session, SessionSnapshot& shown) {
    // A detoured session keeps its own status and is only shown as reconnecting, with the detour
    // as its detail. Once the detour is cleared, the next snapshot shows it connected again.
    bool detoured = session.detour && session.status == ConnectionStatus::connected;
    shown.status = detoured ? ConnectionStatus::reconnecting : session.status;
    // Gets the shown status and not the session's own, so that the time fits what is displayed.
    shown.connectedSince = session.uptime.displayedSince(shown.status);
    shown.attempts = session.attempts;
    shown.nextAttempt = session.retryAt;
    shown.detail = detoured ? session.detour : session.detail;
    shown.warnings = session.warnings;
}

std::vector<DomainStatus> domainStatuses(const InternalProfile& profile, const InternalSession& session) {
    return mapped(profile.domainNames(), [&](const DomainName& name) {
        const DomainResolution* known = valueAt(session.domains, name);
        // A name that has not been looked up yet is still listed, without addresses or a problem.
        return known ? DomainStatus{name.value(), known->addresses(), known->problem()} : DomainStatus{name.value()};
    });
}

void showConnection(const EngineContext& engine, const InternalSession& session, SessionSnapshot& shown) {
    shown.ping = session.ping;
    shown.gateway = session.farSide(engine.network.physical);
    if (session.gatewaySilent) shown.silenceNote = engine.internals.silenceNote(session);
    // Tells a tunnel that has carried nothing since its baseline was taken from one where traffic
    // is not being checked at all.
    if (!session.trafficSeen && session.trafficBaseline &&
        engine.sessions.isEnabled(CheckKind::tunnelTraffic, session.id)) {
        shown.awaitingTraffic = true;
    }
}

SessionSnapshot snapshotOf(const EngineContext& engine, const InternalProfile& profile) {
    SessionSnapshot shown{.id = profile.id, .kind = ProfileKind::internal, .enabled = engine.state.isOn(profile.id)};
    auto session = engine.sessions.internal(profile.id);
    // Without a live session only id, kind and the on/off state are known, and the other fields
    // keep their defaults.
    if (!session) return shown;

    showCommon(*session, shown);
    shown.interface = session->tunnelInterface;
    if (session->gatewayAddresses) shown.tunnelAddress = session->gatewayAddresses->tunnelAddress;
    shown.serverAddress = session->serverAddress;
    shown.dnsServer = session->effectiveDNS();
    // The DNS warning fills an empty detail but does not push out a failure or a detour. For an
    // exit it joins the warnings instead.
    if (!shown.detail) shown.detail = session->dnsWarning;
    shown.domains = domainStatuses(profile, *session);
    shown.kickedAt = session->kickedAt;
    if (const auto& certificate = session->certificate) {
        shown.certificateSHA256 = certificate->sha256;
        shown.certificateSubject = certificate->subject;
        shown.certificateIssuer = certificate->issuer;
    }
    // Asks the session's own status, so a detoured session still shows its ping and gateway
    // although it appears as reconnecting.
    if (session->status == ConnectionStatus::connected) showConnection(engine, *session, shown);
    if (session->status == ConnectionStatus::paused) shown.pause = engine.state.pause(profile.id);
    // Comes last on purpose: the summary of a pause replaces whatever detail was set above.
    if (shown.pause) shown.detail = shown.pause->summary(engine.scheduler.now(), engine.environment.timeZone);
    return shown;
}

SessionSnapshot snapshotOf(const EngineContext& engine, const ExitProfile& profile) {
    SessionSnapshot shown{.id = profile.id, .kind = ProfileKind::exit, .enabled = engine.state.isOn(profile.id)};
    auto session = engine.sessions.exitWith(profile.id);
    if (!session) return shown;

    showCommon(*session, shown);
    shown.interface = session->utun;
    shown.tunnelAddress = profile.tunnelIPv4();
    shown.serverAddress = session->endpoint;
    if (session->dnsWarning) shown.warnings.push_back(*session->dnsWarning);
    // Shown only while connected, so an address from an earlier connection does not pass for the
    // current one.
    if (session->status == ConnectionStatus::connected) shown.externalIPv4 = session->externalIPv4;
    shown.lastHandshake = session->lastHandshake;
    shown.exitDNS = session->dnsMode;
    return shown;
}

std::vector<UUID> staleProfiles(const SessionTable& sessions) {
    std::vector<UUID> ids;
    for (const auto& [id, session] : sessions.internals) {
        if (session->staleRemote) ids.push_back(id);
    }
    if (sessions.exit && sessions.exit->staleRemote) ids.push_back(sessions.exit->id);
    // The internal ids come out of the map in order, but the exit is appended behind them, so the
    // list has to be sorted again.
    std::ranges::sort(ids);
    return ids;
}

} // namespace

// Readers find a snapshot with time and version even before the first publish. Its version is read
// from the member, since the parameter has been moved from; members are initialised in the order
// of their declaration, so `version` has to be declared before `latest`.
SnapshotPublisher::SnapshotPublisher(EngineContext& context, std::string helperVersion)
    : version(std::move(helperVersion)),
      engine(context),
      latest(std::make_shared<EngineSnapshot>(context.scheduler.now(), version)) {}

void SnapshotPublisher::publish() {
    auto snapshot = std::make_shared<const EngineSnapshot>(buildSnapshot());
    // Set before the observer is called, so an observer that reads the latest snapshot finds this
    // one. The snapshot is const and shared, and a reader can keep an older one while a new one
    // takes its place.
    latest.set(snapshot);
    if (snapshotObserver) snapshotObserver(*snapshot);
}

EngineSnapshot SnapshotPublisher::buildSnapshot() const {
    EngineSnapshot snapshot{
        .generatedAt = engine.scheduler.now(),
        .helperVersion = version,
        .directDomains = engine.direct.directStatuses(),
        .physical = engine.network.physical,
        .foreignFullTunnel = engine.network.foreignFullTunnelTexts(),
        .proxyWarning = engine.proxyBypass.warning(),
        .configurationDigest = engine.state.digest(),
        .staleProfiles = staleProfiles(engine.sessions),
    };
    const SecretsBundle& secrets = engine.state.secrets();
    for (const InternalProfile& profile : engine.state.configuration().profiles) {
        snapshot.sessions.push_back(snapshotOf(engine, profile));
        // Also reported for profiles that are turned off. An exit counts by its private key alone,
        // since the preshared key is optional.
        if (secrets.ofProfile(profile.id).password.empty()) snapshot.missingSecrets.push_back(profile.id);
    }
    for (const ExitProfile& exit : engine.state.configuration().exits) {
        snapshot.sessions.push_back(snapshotOf(engine, exit));
        if (secrets.ofExit(exit.id).privateKey.empty()) snapshot.missingSecrets.push_back(exit.id);
    }
    return snapshot;
}

} // namespace nimbrel
