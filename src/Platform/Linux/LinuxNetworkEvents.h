#pragma once

#include <memory>
#include <thread>

#include "Base/FileDescriptor.h"
#include "Platform/ClockWakeDetector.h"
#include "Platform/FenceKeeping.h"

namespace nimbrel {

/// Reports changes of links, addresses, default routes and the system's DNS. The helper's own routes cause none, but
/// another program that deletes or replaces one is reported at once, apart. A loss of `fence`'s objects is put back
/// before it is reported.
class LinuxNetworkEvents final : public ClockWakeDetector {
public:
    static constexpr Seconds defaultQuiet = 1;

    explicit LinuxNetworkEvents(Seconds quietPeriod = defaultQuiet, std::shared_ptr<FenceKeeping> fence = nullptr)
        : quiet(quietPeriod), fence(std::move(fence)) {}
    ~LinuxNetworkEvents() override { stop(); }

    /// When the system refuses the subscription nothing is reported; the engine's monitor polls as well.
    void start(Job onWake, Job onNetworkChange) override;
    void reportLostRoutes(LossReport onLoss) override { onLostRoutes = std::move(onLoss); }
    /// No callback runs once this has returned.
    void stop() override;
    std::string wakeMessage() const override;

private:
    Seconds quiet;
    std::shared_ptr<FenceKeeping> fence;
    LossReport onLostRoutes;
    FileDescriptor stopSignal;
    std::thread watcher;
};

} // namespace nimbrel
