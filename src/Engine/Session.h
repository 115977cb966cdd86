#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Base/Queue.h"
#include "Base/UUID.h"
#include "Models/ConnectionStatus.h"
#include "Models/UptimeTracker.h"
#include "Models/Watchdog.h"

namespace nimbrel {

class ManagedProcess;

enum class SessionPhase {
    idle,
    starting, ///< the program is launched and the tunnel not yet ready
    running,
    waitingRetry,
    waitingSecrets,
    paused, ///< another device holds a single-device gateway
};
BOOST_DESCRIBE_ENUM(SessionPhase, idle, starting, running, waitingRetry, waitingSecrets, paused)

/// What the live records of an internal profile and of the exit have in common. Dropping a record stops no program.
struct Session {
    explicit Session(UUID profileID) : id(profileID) {}

    const UUID id;
    ConnectionStatus status = ConnectionStatus::disconnected;
    SessionPhase phase = SessionPhase::idle;
    /// Grows with every start and halt, so that the late callbacks of an earlier program can be told apart.
    int generation = 0;
    std::shared_ptr<ManagedProcess> process;
    std::optional<Date> startedAt;
    /// The routes into the tunnel are to be in the kernel.
    bool routesActive = false;
    UptimeTracker uptime;
    /// Keeps running on settings older than the ones that sync has brought.
    bool staleRemote = false;

    /// Failed starts in a row; selects the back-off.
    int attempts = 0;
    /// What `attempts` was when the session last connected.
    int attemptsToConnect = 0;
    std::optional<Date> retryAt;
    WorkItem retryWork;
    /// What the scheduled retry will carry out.
    std::optional<RecoveryAction> pendingAction;
    /// The program is being stopped, and starts again once it has ended.
    bool pendingHardRestart = false;

    std::optional<std::string> detail;
    /// A rule of another program ahead of ours that sends the session's traffic past its tunnel, where the packet
    /// filter refuses it: the session is not shown connected meanwhile.
    std::optional<std::string> detour;
    std::optional<std::string> dnsWarning;
    std::vector<std::string> warnings;

    bool hasFailedForGood() const { return isTerminalFailure(status); }
    bool isStartingOrRunning() const { return phase == SessionPhase::starting || phase == SessionPhase::running; }
    bool programRuns() const;

    void cancelRetry();
    /// Shows the session as connecting and starts the back-off afresh.
    void markConnecting();
};

} // namespace nimbrel
