/*
 * Moves live sessions onto a new configuration and picks the mildest step that does it. The
 * session's profile is swapped first and the previous one kept for comparison: a change in the
 * connection fields leads to a hard restart, and a smaller one only updates domains or DNS servers
 * in place. Hard restarts go through restartFor, which logs the reason and resets the back-off
 * before the lifecycle code takes over.
 */
#include "Engine/SessionCarryOver.h"

#include "Engine/Exit/ExitLifecycle.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/NetworkView.h"
#include "Engine/StoredState.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

/// The fields that a running program cannot take over.
auto connectionFields(const InternalProfile& of) {
    // The tuple holds references into the profile, so both profiles have to live until the
    // comparison is done. A field added here makes its change cost a hard restart.
    return std::tie(of.host, of.port, of.username, of.realm, of.trustedCertificates, of.viaExit);
}

auto connectionFields(const ExitProfile& of) {
    return std::tie(of.endpointHost, of.endpointPort, of.serverPublicKey, of.tunnelAddress, of.mtu,
                    of.persistentKeepalive, of.mask);
}

// Tells whether the restart may go ahead. Sessions that wait for a retry or for a secret are let
// through; for those turned away nothing is logged and no counter is reset.
bool announceRestart(EngineContext& engine, Session& session, const std::string& change) {
    if (session.hasFailedForGood() || session.phase == SessionPhase::idle || session.phase == SessionPhase::paused) {
        return false;
    }
    engine.watchdogLog.record(session.id, LogVerdict::ok, tr("Настройки"), change, tr("жёсткий перезапуск"));
    session.markConnecting();
    return true;
}

// Leaves the pause by a plain start, since restartFor turns paused sessions away. The pending
// pause work is cancelled first, so that it does not act on the session once it is connecting.
void resume(EngineContext& engine, InternalSession& session) {
    engine.watchdogLog.record(session.id, LogVerdict::ok, tr("Пауза"), tr("снята галочка «одно устройство на логин»"),
                              tr("подключаемся"));
    session.pauseWork.cancel();
    session.phase = SessionPhase::idle;
    session.markConnecting();
    engine.internals.startInternal(session);
}

void followDomains(EngineContext& engine, InternalSession& session) {
    auto names = session.profile.domainNames();
    // The parentheses matter: with braces this would deduce a set of the two iterators instead of
    // a set of names.
    std::set listed(names.begin(), names.end());
    // Results for names that stay are kept. With a and c known and a and b now listed, c is
    // dropped and a keeps its addresses.
    std::erase_if(session.domains, [&](const auto& entry) { return !listed.contains(entry.first); });
    if (!session.routesActive) return;
    session.resolverDNS = names.empty() ? std::nullopt : session.effectiveDNS();
    engine.network.refreshInternalDomains(session, Refresh::whenDue);
}

void followDNSServers(EngineContext& engine, ExitSession& session) {
    // In relay mode it is enough to point the relay at the new servers; in the other modes the
    // exit's system settings are applied again.
    if (session.dnsMode != ExitDNSMode::relay) return engine.exitSystem.applyExitSystem(session);
    engine.exitSystem.dns.pointRelayAt(session);
}

} // namespace

void carryOver(EngineContext& engine, InternalSession& session, bool pauseDropped) {
    // The new configuration must already be in place and still hold this id, because the result of
    // the lookup is dereferenced directly.
    InternalProfile previous = std::exchange(session.profile, *engine.state.configuration().profile(session.id));
    session.staleRemote = false;
    if (!engine.state.isOn(session.id)) return;
    if (session.phase == SessionPhase::paused) {
        // A session that stays paused already has its new profile and will use it when it starts
        // later.
        if (pauseDropped) resume(engine, session);
    } else if (connectionFields(previous) == connectionFields(session.profile)) {
        followDomains(engine, session);
    } else {
        restartFor(engine, session, tr("изменены параметры подключения"));
    }
}

void carryOver(EngineContext& engine, ExitSession& session) {
    // Comes before the lookup, so an exit that is turned off is stopped with its old profile and
    // its id need not be in the configuration.
    if (!engine.state.isOn(session.id)) return engine.exit.stopExit(session);
    ExitProfile previous = std::exchange(session.profile, *engine.state.configuration().exit(session.id));
    session.staleRemote = false;
    if (connectionFields(previous) != connectionFields(session.profile)) {
        restartFor(engine, session, tr("изменены параметры выхода"));
    } else if (previous.dnsServers != session.profile.dnsServers && session.systemApplied) {
        // Before the system settings are applied there is nothing to correct, and the new servers
        // simply wait in the profile.
        followDNSServers(engine, session);
    }
}

void restartFor(EngineContext& engine, InternalSession& session, const std::string& change) {
    if (announceRestart(engine, session, change)) engine.internals.hardRestart(session);
}

void restartFor(EngineContext& engine, ExitSession& session, const std::string& change) {
    if (announceRestart(engine, session, change)) engine.exit.hardRestartExit(session);
}

} // namespace nimbrel
