#pragma once

#include <thread>

#include "Base/FileDescriptor.h"
#include "Platform/ClockWakeDetector.h"

namespace nimbrel {

/// Reports changes of links, addresses, default routes and the system's DNS. The helper's own routes cause none, but
/// another program that deletes or replaces one is reported at once, apart.
class LinuxNetworkEvents final : public ClockWakeDetector {
public:
    explicit LinuxNetworkEvents(Seconds quietPeriod = 1) : quiet(quietPeriod) {}
    ~LinuxNetworkEvents() override { stop(); }

    /// When the system refuses the subscription nothing is reported; the engine's monitor polls as well.
    void start(Job onWake, Job onNetworkChange) override;
    void reportLostRoutes(LossReport onLoss) override { onLostRoutes = std::move(onLoss); }
    /// No callback runs once this has returned.
    void stop() override;
    std::string wakeMessage() const override;

private:
    Seconds quiet;
    LossReport onLostRoutes;
    FileDescriptor stopSignal;
    std::thread watcher;
};

} // namespace nimbrel
