#pragma once

#include "Engine/EngineContext.h"
#include "Engine/ExitSession.h"
#include "Engine/Refresh.h"

namespace nimbrel {

/// Starts, stops and repairs the exit. While its tunnel is being rebuilt the system keeps the exit's settings, and the
/// reject routes go in before the program is stopped.
class ExitLifecycle {
public:
    explicit ExitLifecycle(EngineContext& context);

    /// Starts or restarts at once. The outcome shows in the record's phase, status and detail.
    void startExit(ExitSession& session);
    /// Also drops the record from the table; routes and resolver files are left to the caller. When another exit is
    /// on, that one's start takes over the routes and system settings, so that nothing goes straight out in between.
    void stopExit(ExitSession& session);
    /// Ends the program and starts the exit again once it has ended.
    void hardRestartExit(ExitSession& session);

    /// The watchdog's repair, at the level of the settings. Gives the action for its record.
    std::string recoverExit(ExitSession& session);
    /// Stops the exit for good: another VPN holds the routes that it needs.
    void exitConflict(ExitSession& session, const std::string& reason);
    /// After a move to another physical network.
    void exitNetworkChanged(ExitSession& session);
    /// Ends a start or a connection that has failed.
    void retryLater(ExitSession& session, const std::string& reason);

    /// Leaves `lastHandshake` as it is when the tunnel cannot be asked.
    void updateHandshake(ExitSession& session) const;
    void markExitConnected(ExitSession& session);
    /// When due, at most once in five minutes. Returns at once.
    void fetchExternalIP(ExitSession& session, Refresh refresh);
    /// Measures the path at most once in ten minutes. Returns at once.
    void checkExitMTU(ExitSession& session);

    std::function<std::shared_ptr<MaskRelaying>()> makeMask;
    /// The next look for the interface or the first handshake.
    WorkItem poll;

private:
    bool foundForeignVPN(ExitSession& session);
    bool fencesNamesAtOnce(const ExitSession& session) const;
    void launch(ExitSession& session);
    void reconnect(ExitSession& session);
    void forgetTunnel(ExitSession& session);
    void withdrawTunnel(ExitSession& session);
    void holdTraffic(ExitSession& session);

    EngineContext& engine;
};

} // namespace nimbrel
