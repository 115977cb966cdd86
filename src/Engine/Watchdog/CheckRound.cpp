#include "Engine/Watchdog/CheckRound.h"

#include "Engine/SessionControl.h"
#include "Engine/SessionTable.h"
#include "Engine/WatchdogLog.h"
#include "Localization/L10n.h"

namespace nimbrel {

void CheckRound::check(CheckKind which, const std::function<Verdict()>& judge) {
    if (checked.hasFailedForGood() || !engine.sessions.isEnabled(which, checked.id)) return;
    Verdict found = judge();
    if (!found) return;
    if (found->kind == Finding::Kind::conflict) return conflict(which, found->result);
    if (found->kind == Finding::Kind::needsRecovery) {
        found->action = std::exchange(recoveryStarted, true) ? tr("уже восстанавливается") : recover(found->forcing);
    }
    engine.watchdogLog.report(checked.id, kind, which, verdictOf(found->kind == Finding::Kind::passed), found->result,
                              found->action.empty() ? tr("ничего") : found->action);
}

bool CheckRound::waitsForRetry() {
    if (checked.phase != SessionPhase::waitingRetry) return false;
    check(CheckKind::process, [&] {
        return Finding::failed(tr("процесса нет"), tr("ждём попытку %@: через %@", checked.attempts,
                                                      SessionControl(engine, checked).timeToRetry()));
    });
    return true;
}

} // namespace nimbrel
