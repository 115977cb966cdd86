/*
 * Keeps the ledger in memory in step with its file. Loading fills both the ledger and the copy of
 * what the file holds; saving compares the two to skip needless writes. That copy changes only
 * after a write has gone through, so a failed save is tried again by the next call.
 */
#include "Engine/LedgerFile.h"

#include "Engine/RouteUpkeep.h"
#include "Engine/WatchdogLog.h"
#include "IPC/HelperCoding.h"
#include "Localization/L10n.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {

bool LedgerFile::secureBackups() {
    auto backups = [](const Ledger& of) { return std::tie(of.dnsBackup, of.ipv6Backup, of.proxyBypassBackup); };
    // Only the three backups are compared: a change of routes or programs alone causes no write
    // here.
    return (written && backups(*written) == backups(ledger)) || saveLedger();
}

void LedgerFile::load() {
    auto text = engine.environment.files->read(engine.environment.paths.ledgerFile());
    written = text ? HelperCoding::tryDecode<Ledger>(*text) : std::nullopt;
    if (written) ledger = *written;
}

bool LedgerFile::saveLedger() {
    // Must come before the comparison, or a change of routes alone would go unnoticed.
    ledger.routes = engine.routes.reconciler.ledgerSpecs();
    try {
        if (written != ledger) {
            engine.environment.files->write(engine.environment.paths.ledgerFile(), HelperCoding::encode(ledger), 0600);
            written = ledger;
        }
        lastFailure.reset();
        return true;
    } catch (const std::runtime_error& error) {
        // The same failure in a row is logged once; a different one, or one after a success, is
        // logged again.
        if (lastFailure != error.what()) {
            engine.watchdogLog.record(std::nullopt, LogVerdict::failed, tr("Восстановление"),
                                      tr("ledger.json не записан: %@", error.what()),
                                      tr("настройки сети не меняются, пока он не запишется"));
        }
        lastFailure = error.what();
        return false;
    }
}

bool LedgerFile::holdsExitSettings() const {
    if (!ledger.dnsBackup.empty() || !ledger.ipv6Backup.empty()) return true;
    ExitDNSScoping* scoping = engine.environment.settings->exitDNS();
    return scoping && scoping->scopingActive();
}

} // namespace nimbrel
