#pragma once

#include "Platform/PowerNetworkEvents.h"

namespace nimbrel::lab {

/// Tells the engine of no route that another program takes, so that only the watchdog's tick repairs it, to show
/// what the immediate repairs close.
class EventsWithoutRouteLosses final : public PowerNetworkEvents {
public:
    explicit EventsWithoutRouteLosses(std::shared_ptr<PowerNetworkEvents> machine) : events(std::move(machine)) {}

    void start(Job onWake, Job onNetworkChange) override {
        events->start(std::move(onWake), std::move(onNetworkChange));
    }
    void reportLostRoutes(LossReport /*onLoss*/) override {}
    bool pollWake() override { return events->pollWake(); }
    std::string wakeMessage() const override { return events->wakeMessage(); }
    void stop() override { events->stop(); }

private:
    std::shared_ptr<PowerNetworkEvents> events;
};

} // namespace nimbrel::lab
