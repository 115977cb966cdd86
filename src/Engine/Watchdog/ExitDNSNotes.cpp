/*
 * Logs what the DNS forwarder reports while an exit with a DNS mode exists, and retries giving
 * back the exit's system settings while no exit is enabled. The two jobs are independent of each
 * other. Each kind of output has its own throttle, so the callers may come as often as they like.
 * Summaries share two remembered counters, which turn the forwarder's running totals into the
 * growth since the summary before.
 */
#include "Engine/Watchdog/ExitDNSNotes.h"

#include <fmt/format.h>

#include "DNS/DNSMessage.h"
#include "Engine/Exit/ExitSystem.h"
#include "Engine/LedgerFile.h"
#include "Engine/Scheduler.h"
#include "Engine/SessionTable.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/DNSForwarding.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

/// A query's name is any bytes from any client, and must not be able to forge a line of the log.
std::string escaped(std::string_view name) {
    std::string shown;
    for (char32_t scalar : Text::scalars(name)) {
        bool isUnsafe = Text::isControl(scalar) || Text::isLineBreak(scalar);
        shown += isUnsafe ? fmt::format("\\u{:04X}", static_cast<std::uint32_t>(scalar))
                          : Text::fromScalars(std::u32string_view(&scalar, 1));
    }
    return shown;
}

std::string logLine(const DNSForwarderEvent& event) {
    std::string name = event.name.empty() ? "." : escaped(event.name);
    std::string type = DNSMessage::typeName(event.type);
    if (event.kind == DNSForwarderEvent::Kind::failed) return tr("Vodevov: DNS: %@ %@ не ответил", name, type);
    return tr("Vodevov: DNS: %@ %@ отвечал %@ с%@", name, type,
              Text::replacing(fmt::format("{:.1f}", event.seconds), ".", ","),
              event.server ? " (" + event.server->description() + ")" : "");
}

} // namespace

// A refusal leaves `last` alone, so the period runs from the last admission: with 10 s, admitted
// at 0, refused at 9, admitted at 10. The distant past as a start lets the first call through.
bool ExitDNSNotes::Throttle::admits(Date now) {
    if (now - last < period) return false;
    last = now;
    return true;
}

void ExitDNSNotes::noteExitDNS() {
    const auto& exit = engine.sessions.exit;
    if (!exit || !exit->dnsMode) return;
    Date now = engine.scheduler.now();
    auto events = engine.environment.dns->drainEvents();
    // Only the first event of a batch can be logged; the rest are dropped. The throttle is asked
    // after the test for emptiness, so a quiet call doesn't use up the period.
    if (!events.empty() && queryLines.admits(now)) engine.logs.connection(exit->id, logLine(events.front()));
    if (summaries.admits(now)) summarize(exit->id);
}

void ExitDNSNotes::summarize(UUID exitID) {
    DNSForwarderStats stats = engine.environment.dns->stats();
    // The exchange stores the new total and yields the old one: 5 remembered and 8 now gives 3.
    // This happens even when nothing is logged, so no growth is counted twice.
    std::int64_t slow = stats.slow - std::exchange(dnsSummarySlow, stats.slow);
    std::int64_t failed = stats.failures - std::exchange(dnsSummaryFailures, stats.failures);
    if (slow <= 0 && failed <= 0) return;
    engine.watchdogLog.record(exitID, LogVerdict::failed, tr("Локальный DNS выхода"),
                              tr("медленных %@, отказов %@", slow, failed), tr("ничего"));
}

void ExitDNSNotes::retryExitDNSRestore() {
    if (engine.sessions.enabledExit() || !engine.ledger.holdsExitSettings()) return;
    // The throttle comes last in the conditions, so its 30 s are spent only when an attempt really
    // follows.
    if (engine.environment.routes->preservesProtection() || !restores.admits(engine.scheduler.now())) return;
    SettingsNotes notes = engine.exitSystem.restoreSystemSettings();
    engine.ledger.saveLedger();
    // Success is judged by what the ledger still holds after the attempt, not by the notes.
    engine.watchdogLog.record(std::nullopt, verdictOf(!engine.ledger.holdsExitSettings()), tr("Настройки сети"),
                              Text::join(notes, "; "), tr("повторный возврат DNS выхода"));
}

} // namespace nimbrel
