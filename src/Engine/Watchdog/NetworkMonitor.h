#pragma once

#include "Engine/EngineContext.h"
#include "Platform/PhysicalNetwork.h"

namespace nimbrel {

/// Moves the routes, the exit's settings and the sessions along when the machine changes its network.
class NetworkMonitor {
public:
    explicit NetworkMonitor(EngineContext& context) : engine(context) {}

    /// Reads the physical network and acts on what has changed.
    void followPhysicalNetwork();
    /// Starts the sessions that wait for their retry, ahead of the back-off.
    void retryWaitingNow();

private:
    bool isOwnExitDNSChange(const PhysicalNetwork& current) const;
    void takeOver(const std::optional<PhysicalNetwork>& current);
    void logMove(const std::optional<PhysicalNetwork>& current) const;
    void refreshSystem();
    void restartSessionsOnOldAddress();

    EngineContext& engine;
};

} // namespace nimbrel
