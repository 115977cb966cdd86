#pragma once

#include "Engine/EngineContext.h"
#include "Engine/InternalSession.h"
#include "Engine/Routing/RoutePlan.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// Starts, stops, repairs and pauses the corporate sessions. Whenever it takes a tunnel down, the reject routes go in
/// before the program is stopped.
class InternalLifecycle {
public:
    explicit InternalLifecycle(EngineContext& context) : engine(context) {}

    /// Starts or restarts at once. The outcome shows in the record's phase, status and detail.
    void startInternal(InternalSession& session);
    /// The record stays in the table. Routes and resolver files are left to the caller.
    void stopInternal(InternalSession& session);
    /// Ends the program and starts the session again once it has ended.
    void hardRestart(InternalSession& session);

    /// The watchdog's repair, at the level of the settings unless one is forced. Gives the action for its record.
    std::string recover(InternalSession& session, std::optional<RecoveryAction> forcing = std::nullopt);
    /// Stops the session for good: another VPN is in its way. When it is the network that has gone, only retries.
    void conflict(InternalSession& session, CheckKind check, const std::string& reason);
    /// For a gateway that accepts the login but passes no traffic.
    std::string silenceNote(const InternalSession& session) const;
    void pingRound();

    // How a start or a connection ends.
    void retryLater(InternalSession& session, const std::string& reason, Seconds minimumDelay = 0);
    /// Nothing is tried again until the user acts.
    void failForGood(InternalSession& session, ConnectionStatus status, const std::string& detail);

    // The sessions that reach their gateway through the exit.
    void startThoseWaitingForExit();
    /// Call it before the exit's interface goes, or their programs would go on to the gateway without it.
    void cutOffThoseViaExit();
    /// The gateways that a program still talks to, though its session may have stopped: it logs out on its way out.
    std::vector<InternalRouteInput> gatewaysInUse() const;
    /// Gives up the gateway routes of those programs that have ended.
    void releaseGateways();
    /// Keeps no gateway for any program: all have ended or been killed.
    void forgetPrograms() { programsOnGateways.clear(); }

    // Gateways that admit one device at a time. In GatewayPauses.cpp.
    /// Without a pause, lifts the one that is in force.
    HelperResponse setPause(UUID id, const std::optional<GatewayPause>& pause);
    /// Stores the pause and halts the session into it.
    void pauseGateway(UUID id, const GatewayPause& pause);
    void enterPause(InternalSession& session, const GatewayPause& pause);
    void forgetPause(UUID id);
    bool pauseStillHolds(const GatewayPause& pause) const;
    /// For the deadlines that passed while the machine slept.
    void checkPauseDeadlines();
    /// Such a gateway has closed a session that was connected: most likely another device has signed in.
    void closedBySingleDeviceGateway(InternalSession& session);

private:
    struct ProgramOnGateway {
        std::shared_ptr<ManagedProcess> process;
        InternalRouteInput gateway;
    };

    void launch(InternalSession& session, const std::string& password);
    bool routeGateway(InternalSession& session);
    void waitForExit(InternalSession& session);
    void forgetTunnel(InternalSession& session);
    void withdrawTunnel(InternalSession& session);
    void halt(InternalSession& session);
    Job restartJob(InternalSession& session);
    void liftPause(UUID id, const std::string& why);

    EngineContext& engine;
    /// Each program until it has ended, also when it was asked to end: it connects to the gateway once more, to log
    /// out, and is killed when its grace is over.
    std::vector<ProgramOnGateway> programsOnGateways;
};

} // namespace nimbrel
