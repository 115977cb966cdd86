#pragma once

#include <memory>
#include <string>
#include <thread>

#include "Base/FileDescriptor.h"
#include "Platform/PowerNetworkEvents.h"

namespace nimbrel {

/// Hears a name of the system bus change its owner: the service behind it starts, ends or starts again. The callback
/// runs on a thread of its own, once for the changes that arrive together. A bus that goes away is reached again, and
/// its return counts as a change, for the service may have come or gone meanwhile.
class BusNameWatch {
public:
    /// On the bus at `address` when one is given, and otherwise on the system's bus.
    explicit BusNameWatch(std::string name, std::string address = {})
        : watchedName(std::move(name)), busAddress(std::move(address)) {}
    ~BusNameWatch() { stop(); }
    BusNameWatch(const BusNameWatch&) = delete;
    BusNameWatch& operator=(const BusNameWatch&) = delete;

    /// Returns once the bus sends the name's changes, or was found missing: no change after it goes unheard.
    void start(Job onChange);
    /// No callback runs once this has returned.
    void stop();

private:
    std::string watchedName;
    std::string busAddress;
    FileDescriptor stopSignal;
    std::thread watcher;
};

/// The network's events, and systemd-resolved's coming and going as one more change of the network. The helper does
/// not end with resolved: resolved keeps the links' settings across its own restart, and the engine's next pass sets
/// again whatever it lacks, or does without it while it is gone.
class ResolvedAwareEvents final : public PowerNetworkEvents {
public:
    explicit ResolvedAwareEvents(std::shared_ptr<PowerNetworkEvents> network, std::string busAddress = {})
        : events(std::move(network)), resolved("org.freedesktop.resolve1", std::move(busAddress)) {}
    ~ResolvedAwareEvents() override { stop(); }

    void start(Job onWake, Job onNetworkChange) override;
    void reportLostRoutes(LossReport onLoss) override { events->reportLostRoutes(std::move(onLoss)); }
    bool pollWake() override { return events->pollWake(); }
    std::string wakeMessage() const override { return events->wakeMessage(); }
    void stop() override;

private:
    std::shared_ptr<PowerNetworkEvents> events;
    BusNameWatch resolved;
};

} // namespace nimbrel
