/*
 * Small state changes shared by both kinds of session; cancelRetry clears timer, time and action
 * together, so none outlives the others.
 */
#include "Engine/Session.h"

#include "Platform/ProcessLaunching.h"

namespace nimbrel {

bool Session::programRuns() const {
    return process && process->isRunning();
}

void Session::cancelRetry() {
    retryWork.cancel();
    retryAt.reset();
    pendingAction.reset();
}

void Session::markConnecting() {
    attempts = 0;
    status = ConnectionStatus::connecting;
}

} // namespace nimbrel
