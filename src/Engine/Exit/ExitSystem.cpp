#include "Engine/Exit/ExitSystem.h"

#include "Engine/LedgerFile.h"
#include "Engine/SessionTable.h"
#include "Engine/SystemSettings/ExitSystemSettings.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"
#include "Platform/ExitSharingNATManaging.h"

namespace nimbrel {
namespace {

constexpr int ipAndTCPHeaders = 40;

void addNotes(SettingsNotes& notes, const std::vector<std::string>& lines, bool ok) {
    for (const std::string& line : lines) notes.push_back({ok, line});
}

} // namespace

void ExitSystem::applyExitSystem(ExitSession& session, const Job& meanwhile) {
    // The sharing follows a connected exit only: one that is connecting was shared before its routes were set up.
    apply(session, tr("на время выхода"), Sharing::follows, meanwhile);
}

void ExitSystem::reassertExitSystem() {
    auto exit = engine.sessions.enabledExit();
    if (!exit || !exit->systemApplied || !engine.environment.settings->reassertsExitSettings()) return;
    apply(*exit, tr("возвращено на время выхода"), Sharing::leftAsIs);
}

void ExitSystem::apply(ExitSession& session, const std::string& action, Sharing nat, const Job& meanwhile) {
    NetworkSettingsManaging& settings = *engine.environment.settings;
    ExitDNSScoping* scoping = settings.exitDNS();
    std::vector<IPv4Address> servers = dnsServersForExit(session);

    // While the resolver is away the file names the relay, which sends the sessions' domains where the resolver
    // would: from before the file changes until a while after it leads to the resolver again. Whether it is away
    // is the scoping's to find: it may go or come back between a question asked here and the scoping's own look.
    bool mayStandIn = scoping && session.dnsMode == ExitDNSMode::relay && scoping->mayStandInForResolver();
    bool namedTheRelay = mayStandIn && scoping->standsInForResolver();
    if (mayStandIn) dns.relaySessionDomains(true);

    // The settings of the services rest on nothing that the scoping changes, and are made while it changes the DNS.
    Pending<std::vector<std::string>> scoped;
    if (scoping && session.utun) scoped = scoping->startScope(servers, *session.utun);
    using ExitSystemSettings::ServiceDNS;
    ServiceDNS serviceDNS = scoping ? ServiceDNS::leftAsIs : ServiceDNS::pointedAtExit;
    ExitSystemSettings::remember(settings, engine.ledger.contents(), serviceDNS, servers);
    SettingsNotes notes = ExitSystemSettings::apply(servers, settings, engine.ledger, serviceDNS);
    if (scoping && !session.utun) addNotes(notes, scoping->protectWithoutInterface(servers), !scoping->warningText());
    session.systemApplied = true;
    // The ledger rests on nothing that the scoping is still changing.
    engine.ledger.saveLedger();
    if (meanwhile) meanwhile();

    if (scoped.isUnderWay()) addNotes(notes, scoped.settle(), !scoping->warningText());
    if (!mayStandIn) {
        dns.relaySessionDomains(false);
    } else if (scoping->standsInForResolver()) {
        dns.keepSessionDomains();
    } else {
        // A program that read the file just before it led to the resolver again still asks the relay.
        dns.dropSessionDomains(namedTheRelay);
    }
    syncScopingWarning(session);
    engine.watchdogLog.record(session.id, tr("Настройки сети"), notes, action);
    if (nat == Sharing::follows && session.status == ConnectionStatus::connected) shareExit(session);
}

void ExitSystem::takeOver(ExitSession& session) {
    if (session.systemApplied) return;
    dns.decideExitDNS(session);
    applyExitSystem(session);
}

void ExitSystem::tunnelWentDown(ExitSession& session) {
    if (!session.systemApplied) return;
    dns.pointRelayAt(session);
    if (engine.environment.settings->exitDNS()) applyExitSystem(session);
}

void ExitSystem::shareExit(const ExitSession& session) {
    if (!session.utun || !session.mtu) return;
    std::pair wanted(*session.utun, *session.mtu - ipAndTCPHeaders);
    if (sharing == wanted) return;
    if (auto failure = engine.environment.exitSharingNAT->apply(wanted.first, wanted.second)) {
        sharing.reset();
        engine.logs.connection(session.id, tr("Vodevov: NAT для общих сетей не поставлен: %@", *failure));
    } else {
        sharing = std::move(wanted);
    }
}

void ExitSystem::keepSharing() {
    auto exit = engine.sessions.activeExit();
    // A NAT that could not be put back is tried again at each tick.
    if (!exit || !(sharing || natLost) || (sharing && engine.environment.exitSharingNAT->stillApplied())) return;
    sharing.reset();
    shareExit(*exit);
    bool putBack = sharing.has_value();
    natLost = !putBack;
    // One record for a program that keeps removing it, and one more whenever the outcome changes.
    if (natEpisode.begins(engine.environment.clock->uptime())) natTold.reset();
    if (natTold == putBack) return;
    natTold = putBack;
    engine.watchdogLog.record(exit->id, LogVerdict::failed, tr("Общий доступ"),
                              tr("NAT для общих сетей снят другой программой"),
                              putBack ? tr("поставлен заново") : tr("не поставлен, повтор на следующей проверке"));
}

void ExitSystem::syncScopingWarning(ExitSession& session) const {
    ExitDNSScoping* scoping = engine.environment.settings->exitDNS();
    if (session.scopingWarning) std::erase(session.warnings, *session.scopingWarning);
    session.scopingWarning = scoping && session.systemApplied ? scoping->warningText() : std::nullopt;
    if (session.scopingWarning) session.warnings.push_back(*session.scopingWarning);
}

void ExitSystem::restoreExitSystem(ExitSession& session) {
    if (std::exchange(session.systemApplied, false) || engine.ledger.holdsExitSettings()) {
        engine.watchdogLog.record(session.id, tr("Настройки сети"), restoreSystemSettings(), tr("выход выключен"));
        engine.ledger.saveLedger();
    }
    // Only now that nothing points at it any more.
    dns.stopExitDNS();
    syncScopingWarning(session);
    session.dnsMode.reset();
    session.dnsWarning.reset();
    session.upstreamDNSFailures = 0;
    session.dnsCheckInFlight = false;
}

SettingsNotes ExitSystem::restoreSystemSettings() {
    SettingsNotes notes = restoreKernelSettings();
    if (ExitDNSScoping* scoping = engine.environment.settings->exitDNS()) {
        std::vector<std::string> lines = scoping->unscope();
        addNotes(notes, lines, !scoping->scopingActive());
    }
    return notes;
}

SettingsNotes ExitSystem::restoreKernelSettings() {
    SettingsNotes notes = ExitSystemSettings::restore(*engine.environment.settings, engine.ledger.contents());
    engine.environment.exitSharingNAT->remove();
    sharing.reset();
    natLost = false;
    return notes;
}

} // namespace nimbrel
