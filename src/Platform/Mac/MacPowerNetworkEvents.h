#pragma once

#include "Platform/ClockWakeDetector.h"
#include "Platform/Mac/SystemConfiguration.h"

namespace nimbrel {

/// Calls its action on the queue once the network's addresses, DNS and proxies have been quiet for a second after a
/// change. Without a handle on the store it reports nothing.
class NetworkChangeWatcher {
public:
    NetworkChangeWatcher(SystemConfiguration& system, SerialQueue& queue, Job onChange);

private:
    std::unique_ptr<DynamicStore> store;
};

/// Changes of the network come from the dynamic store for as long as this lives; wakes are found by polling.
class MacPowerNetworkEvents final : public ClockWakeDetector {
public:
    MacPowerNetworkEvents(std::shared_ptr<SystemConfiguration> configuration, std::shared_ptr<SerialQueue> watchQueue,
                          const Clock& source = Clock::system())
        : ClockWakeDetector(source), system(std::move(configuration)), queue(std::move(watchQueue)) {}

    void start(Job /*onWake*/, Job onNetworkChange) override {
        watcher.emplace(*system, *queue, std::move(onNetworkChange));
    }

private:
    std::shared_ptr<SystemConfiguration> system;
    std::shared_ptr<SerialQueue> queue;
    std::optional<NetworkChangeWatcher> watcher;
};

} // namespace nimbrel
