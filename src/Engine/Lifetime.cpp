#include "Engine/Lifetime.h"

#include "Base/Collections.h"
#include "Engine/Direct/DirectRouting.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/Internal/InternalLifecycle.h"
#include "Engine/LedgerFile.h"
#include "Engine/NetworkView.h"
#include "Engine/ProxyBypassUpkeep.h"
#include "Engine/ResolverUpkeep.h"
#include "Engine/RouteUpkeep.h"
#include "Engine/SessionTable.h"
#include "Engine/SnapshotPublisher.h"
#include "Engine/Switchboard.h"
#include "Engine/TrackedPrograms.h"
#include "Engine/Watchdog/Watchdog.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"
#include "Platform/FenceKeeping.h"
#include "Platform/LocalFileStore.h"

namespace nimbrel {
namespace {

std::string joinedOr(const SettingsNotes& notes, const std::string& none) {
    return notes.empty() ? none : Text::join(notes, "; ");
}

void logRecovery(WatchdogLog& log, LogVerdict verdict, const std::string& result, const std::string& action) {
    log.record(std::nullopt, verdict, tr("Восстановление"), result, action);
}

} // namespace

StartOutcome Lifetime::bootstrap() {
    if (std::exchange(started, true)) return startOutcome;
    const EngineEnvironment& environment = engine.environment;
    ensureDirectory(environment.paths.supportDirectory, 0755);
    ensureDirectory(environment.paths.runDirectory, 0700);
    recoverLeftovers();
    engine.state.loadState();

    const auto& physical = engine.network.physical = environment.network->physicalNetwork();
    engine.watchdogLog.record(std::nullopt, LogVerdict::ok, environment.texts.serviceCheckName(),
                              tr("запущен, версия %@", engine.snapshots.version),
                              physical ? tr("сеть: %@", physical->summary()) : tr("физической сети нет"));
    engine.switchboard.startEnabledSessions();
    settleProtection();
    engine.watchdog.startTimers();
    engine.snapshots.publish();
    return startOutcome;
}

LeftoverCleanUp Lifetime::cleanUp() {
    ensureDirectory(engine.environment.paths.supportDirectory, 0755);
    bool found = recoverLeftovers();
    std::vector<std::string> left = leftToUndo();
    return {.foundLeftovers = found, .everythingUndone = left.empty(), .left = std::move(left)};
}

std::vector<std::string> Lifetime::leftToUndo() const {
    const Ledger& ledger = engine.ledger.contents();
    std::vector<std::string> left;
    auto note = [&](std::size_t count, std::string_view what) {
        if (count > 0) left.push_back(fmt::format(fmt::runtime(what), count));
    };
    note(ledger.routes.size(), untranslated("ledger.json: маршрутов {}"));
    note(ledger.dnsBackup.size(), untranslated("ledger.json: DNS служб {}"));
    note(ledger.ipv6Backup.size(), untranslated("ledger.json: IPv6 служб {}"));
    note(ledger.proxyBypassBackup.size(), untranslated("ledger.json: обход прокси служб {}"));
    note(ledger.processes.size(), untranslated("ledger.json: программ {}"));
    ExitDNSScoping* scoping = engine.environment.settings->exitDNS();
    if (scoping && scoping->scopingActive()) left.emplace_back(untranslated("DNS выхода"));
    note(engine.environment.splitDNS->ourDomains().size(), untranslated("доменов сессий {}"));
    append(left, fenceLeft());
    return left;
}

std::vector<std::string> Lifetime::fenceLeft() const {
    FenceKeeping* fence = engine.environment.fence.get();
    return fence ? fence->list() : std::vector<std::string>{};
}

void Lifetime::removeTheFence() {
    FenceKeeping* fence = engine.environment.fence.get();
    if (!fence) return;
    if (std::vector<std::string> left = fence->removeAll(); !left.empty()) {
        engine.watchdogLog.record(std::nullopt, LogVerdict::failed, tr("Маршруты"),
                                  tr("не снято: %@", Text::join(left, ", ")), tr("повтор при следующем запуске"));
    }
}

void Lifetime::removeUnwantedFence() {
    FenceKeeping* fence = engine.environment.fence.get();
    if (!fence) return;
    FenceRemoval removal = fence->removeUnwanted();
    if (!removal.rules.empty() || !removal.routes.empty()) {
        std::vector<std::string> removed = removal.rules;
        removed.insert(removed.end(), removal.routes.begin(), removal.routes.end());
        logRecovery(engine.watchdogLog, LogVerdict::ok,
                    tr("сняты правила и маршруты прошлого запуска: правил %@, маршрутов %@ (%@)", removal.rules.size(),
                       removal.routes.size(), Text::join(removed, ", ")),
                    tr("защита прошлого запуска больше не нужна"));
    }
    if (!removal.notRemoved.empty()) {
        logRecovery(engine.watchdogLog, LogVerdict::failed, tr("не снято: %@", Text::join(removal.notRemoved, ", ")),
                    tr("снимется при остановке"));
    }
}

bool Lifetime::recoverLeftovers() {
    const EngineEnvironment& environment = engine.environment;
    // One of them may hold secrets that have since been deleted.
    const EnginePaths& paths = environment.paths;
    for (const std::string& directory : {paths.supportDirectory, paths.runDirectory, paths.resolverDirectory}) {
        removeUnfinishedWrites(*environment.files, directory);
    }
    engine.ledger.load();
    bool held = environment.routes->preservesProtection();
    std::vector<std::string> driverNotes = environment.wireGuard->removeLeftovers();
    for (const std::string& note : driverNotes) {
        logRecovery(
            engine.watchdogLog, LogVerdict::ok, note,
            held ? tr("блокировки и настройки выхода держатся до первой сверки") : tr("система как до Davazura"));
    }

    bool somethingWasLeft = somethingIsLeftToUndo();
    // Before the programs end, and their links with the names' settings: the sessions that had them come back.
    if (held) holdNamesOver();
    std::vector<int> programs = leftoverPrograms();
    for (int pid : programs) {
        environment.processInspector->terminateLeftover(
            pid, {environment.forti->displayName(), environment.wireGuard->programName()});
    }
    auto [routeCount, keptCount] = removeLeftoverRoutes();
    if (!held) engine.resolvers.removeOurResolverFiles();
    if (!somethingWasLeft && routeCount == 0) return !driverNotes.empty() || !programs.empty();

    SettingsNotes notes = held ? SettingsNotes{} : engine.exitSystem.restoreSystemSettings();
    engine.proxyBypass.putBack();
    engine.ledger.saveLedger();
    // What no record names: rules, other tables, the NAT's table.
    if (!held) removeTheFence();

    std::string result = tr("убраны следы прошлого запуска: маршрутов %@", routeCount);
    // Nothing of the run before's protection stands, whatever its ledger said: no reject route, nothing of the
    // fence, no setting of the exit's and no name held.
    if (held && keptCount == 0 && fenceLeft().empty() && !engine.ledger.holdsExitSettings() &&
        engine.environment.splitDNS->ourDomains().empty()) {
        held = false;
    }
    if (held) {
        startOutcome.heldLastRunsProtection = true;
        logRecovery(engine.watchdogLog, LogVerdict::ok, result,
                    keptCount == 0
                        ? tr("блокировки и настройки выхода держатся до первой сверки")
                        : tr("блокировки и настройки выхода держатся до первой сверки (маршрутов: %@)", keptCount));
    } else if (somethingIsLeftToUndo()) {
        logRecovery(engine.watchdogLog, LogVerdict::failed, result, joinedOr(notes, tr("убрано не всё: повтор позже")));
    } else {
        logRecovery(engine.watchdogLog, verdictOf(allOK(notes)), result,
                    joinedOr(notes, tr("система как до Davazura")));
    }
    return true;
}

void Lifetime::holdNamesOver() {
    SplitDNSManaging& splitDNS = *engine.environment.splitDNS;
    std::vector<DomainName> domains = splitDNS.ourDomains();
    std::ignore = splitDNS.batch([&] { splitDNS.holdOver(domains); });
    // Their settings stay as the record of what is held: a start that follows a crash before the sessions are back
    // holds the same names again.
    engine.resolvers.keepHeldOver(domains);
}

/// The ledger's programs, and those launched just before a crash: the ledger missed them, but they lost their parent.
/// Such a program would hold a tunnel with the address that the next run's session gets, and take its traffic.
std::vector<int> Lifetime::leftoverPrograms() {
    std::vector<int> programs = std::exchange(engine.ledger.contents().processes, {});
    const EnginePaths& paths = engine.environment.paths;
    for (int pid : engine.environment.processInspector->orphansOf({paths.openFortiVPN(), paths.wireGuardGo()})) {
        if (!contains(programs, pid)) programs.push_back(pid);
    }
    return programs;
}

Lifetime::LeftoverRoutes Lifetime::removeLeftoverRoutes() {
    RouteManaging& routes = *engine.environment.routes;
    const std::vector<RouteSpec>& listed = engine.ledger.contents().routes;
    bool keepsRejects = routes.preservesProtection();
    auto removing = filtered(listed, [&](const RouteSpec& spec) { return !(keepsRejects && spec.isReject()); });
    // The ledger may name routes that somebody has deleted since, or that a release took: what is counted, and
    // said to be held, is what the kernel holds. A table that cannot be read counts the ledger.
    auto table = keepsRejects && !listed.empty() ? routes.table() : tl::expected<RoutingTable, std::string>();
    auto standing = [&](const RouteSpec& spec) { return !table || table->contains(spec); };
    std::size_t removedStanding = std::ranges::count_if(removing, standing);
    std::size_t keptStanding = std::ranges::count_if(listed, standing) - removedStanding;
    if (!listed.empty()) {
        RouteReconciler& reconciler = engine.routes.reconciler;
        reconciler.retainUndeleted(removing);
        reconciler.removeAll();
    }
    if (keepsRejects) return {removedStanding, keptStanding};
    // Routes that were added just before a crash are in no ledger, but the platform may know them by its mark. Those
    // that would not go are left to retry like any other.
    auto [removed, left] = routes.removeUnadopted(listed);
    engine.routes.reconciler.retainUndeleted(left);
    return {listed.size() + removed.size() + left.size(), 0};
}

void Lifetime::settleProtection() {
    RouteManaging& routes = *engine.environment.routes;
    if (!routes.preservesProtection()) return;
    engine.routes.reconcile();
    for (const std::string& note : routes.removeUnadopted(engine.routes.reconciler.installedSpecs()).notes) {
        logRecovery(engine.watchdogLog, LogVerdict::ok, note, tr("защита прошлого запуска больше не нужна"));
    }
    removeUnwantedFence();
    if (routes.preservesProtection() || engine.sessions.activeExit() || !engine.ledger.holdsExitSettings()) return;

    SettingsNotes notes = engine.exitSystem.restoreSystemSettings();
    engine.ledger.saveLedger();
    logRecovery(engine.watchdogLog, verdictOf(allOK(notes)),
                joinedOr(notes, tr("настройки выхода прошлого запуска возвращены")),
                tr("выход не включён: система как до Davazura"));
}

WriteFailure Lifetime::teardown(bool forgetEnabled) {
    engine.watchdog.stopTimers();
    engine.switchboard.stopAllSessions();
    engine.programs.awaitEnd();
    // A killed program is reaped later, and its end must then bring back no route.
    engine.internals.forgetPrograms();
    WriteFailure failure;
    if (forgetEnabled) {
        engine.state.switches = {};
        failure = engine.state.saveState();
    }

    removeOurRoutes();
    engine.resolvers.removeOurResolverFiles();
    engine.environment.splitDNS->releaseHeldOver({});
    SettingsNotes notes = engine.exitSystem.restoreSystemSettings();
    engine.proxyBypass.putBack();
    for (const SettingsNote& note : notes) {
        engine.watchdogLog.record(std::nullopt, verdictOf(note.ok), tr("Настройки сети"), note.text,
                                  note.ok ? tr("возвращено") : tr("остаётся в ledger.json"));
    }
    engine.programs.untrackFinished();
    engine.ledger.saveLedger();
    removeTheFence();
    engine.snapshots.publish();
    return failure;
}

void Lifetime::removeOurRoutes() {
    engine.direct.discardPendingAnswers();
    RouteReconciler& reconciler = engine.routes.reconciler;
    if (std::size_t count = std::ranges::count_if(reconciler.removeAll(), std::not_fn(&RouteSpec::isStandby));
        count > 0) {
        engine.watchdogLog.record(std::nullopt, LogVerdict::ok, tr("Маршруты"),
                                  tr("сняты маршруты Davazura: %@", count), tr("система как до Davazura"));
    }
    if (std::size_t count = reconciler.undeleted().size(); count > 0) {
        engine.watchdogLog.record(std::nullopt, LogVerdict::failed, tr("Маршруты"), tr("не снято маршрутов: %@", count),
                                  tr("остаётся в ledger.json"));
    }
}

StopOutcome Lifetime::shutdown() {
    // Before the start nothing has been changed, and the ledger on the disk is still the earlier run's.
    if (!started) {
        ended = true;
        return {};
    }
    teardown(/*forgetEnabled=*/false);
    ended = true;
    std::vector<std::string> left = leftToUndo();
    return {.everythingUndone = left.empty(), .left = std::move(left)};
}

void Lifetime::handOver() {
    if (!started) return;
    engine.watchdog.stopTimers();
    // Their links take only the tunnels' own routes along, and the standbys beneath them refuse in the meantime.
    engine.programs.endAll();
    engine.watchdogLog.record(std::nullopt, LogVerdict::ok, engine.environment.texts.serviceCheckName(),
                              tr("перезапуск для самообновления"),
                              tr("блокировки и настройки выхода держатся до первой сверки"));
    ended = true;
}

void Lifetime::networkChanged() {
    if (!bootstrapped()) return;
    engine.watchdog.monitor(Refresh::whenDue);
    // An exit that is just starting updates the bypass itself once its routes are in.
    if (auto exit = engine.sessions.exit; exit && exit->phase == SessionPhase::starting && !exit->routesActive) {
        engine.proxyBypass.expire();
    } else {
        engine.proxyBypass.updateProxyBypass(Refresh::now);
    }
    engine.exitSystem.reassertExitSystem();
    // The change may be another program's resolv.conf, which would take the sessions' names elsewhere.
    engine.resolvers.applyResolvers();
}

void Lifetime::wake() {
    if (!bootstrapped()) return;
    engine.watchdog.monitor(Refresh::whenDue);
    engine.watchdog.wokeUp();
}

void Lifetime::ensureDirectory(const std::string& path, int mode) const {
    try {
        engine.environment.files->ensureDirectory(path, mode);
    } catch (const std::runtime_error&) {
        // Undoing must go on without it, and each write that then fails says so itself.
    }
}

} // namespace nimbrel
