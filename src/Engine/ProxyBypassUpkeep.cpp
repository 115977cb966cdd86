/*
 * Gathers the domains that should bypass the system's proxy and passes them to ProxyBypass::update
 * together with the settings and the ledger. updateProxyBypass returns early when the wanted
 * domains equal proxyEntries and the last check is recent; otherwise it notes the time and the
 * domains before it changes the system. putBack sends an empty list through the same call.
 */
#include "Engine/ProxyBypassUpkeep.h"

#include "Base/Collections.h"
#include "Engine/LedgerFile.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/StoredState.h"
#include "Engine/SystemSettings/ProxyBypass.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

constexpr Seconds recheckInterval = 600;

void logChanges(WatchdogLog& log, const SettingsNotes& notes) {
    for (const SettingsNote& note : notes) {
        log.record(std::nullopt, verdictOf(note.ok), tr("Прокси"), note.text,
                   note.ok ? tr("изменены исключения прокси") : tr("повтор на следующей проверке"));
    }
}

} // namespace

void ProxyBypassUpkeep::updateProxyBypass(Refresh refresh) {
    if (!engine.environment.settings->proxyBypass()) return;
    auto entries = wantedEntries();
    Date now = engine.scheduler.now();
    // 599 s after a check still counts as recent, 600 s does not. Without an earlier check nothing
    // is recent, which is how expire() takes effect.
    bool recent = lastProxyCheck && now - *lastProxyCheck < recheckInterval;
    if (refresh == Refresh::whenDue && entries == proxyEntries && recent) return;
    lastProxyCheck = now;
    // Earlier entries or a backup mean that exceptions may still have to be taken out, so an empty
    // wish alone does not end the call.
    if (entries.empty() && proxyEntries.empty() && engine.ledger.contents().proxyBypassBackup.empty()) {
        proxyWarning.reset();
        return;
    }

    proxyEntries = std::move(entries);
    auto outcome = ProxyBypass::update(proxyEntries, *engine.environment.settings, engine.ledger);
    // The same warning is logged once, until it changes or clears.
    if (outcome.warning && outcome.warning != proxyWarning) {
        engine.watchdogLog.record(std::nullopt, LogVerdict::failed, tr("Прокси"), *outcome.warning,
                                  tr("обход не добавлен"));
    }
    proxyWarning = outcome.warning;
    logChanges(engine.watchdogLog, outcome.log);
    engine.ledger.saveLedger();
}

void ProxyBypassUpkeep::putBack() {
    proxyEntries.clear();
    if (engine.ledger.contents().proxyBypassBackup.empty()) return;
    auto outcome = ProxyBypass::update({}, *engine.environment.settings, engine.ledger);
    // Only the notes that failed pass the filter, so a successful restoration goes unlogged.
    logChanges(engine.watchdogLog, filtered(outcome.log, std::not_fn(&SettingsNote::ok)));
}

std::vector<std::string> ProxyBypassUpkeep::wantedEntries() const {
    std::vector<DomainName> domains;
    for (const auto& session : engine.sessions.orderedInternalSessions()) {
        if (!session->hasFailedForGood()) append(domains, session->profile.domainNames());
    }
    if (engine.sessions.activeExit()) append(domains, engine.state.directDomainNames());
    return ProxyBypass::entries(std::move(domains));
}

} // namespace nimbrel
