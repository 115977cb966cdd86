#pragma once

#include "Platform/ClockWakeDetector.h"
#include "Platform/EngineEnvironment.h"
#include "Platform/FenceKeeping.h"
#include "support/Platform/FakeNetworkProbe.h"
#include "support/Platform/FakeNetworkSettings.h"
#include "support/Platform/FakeProcesses.h"
#include "support/Platform/FakeRoutes.h"
#include "support/Platform/FakeSockets.h"
#include "support/Platform/FakeSplitDNS.h"
#include "support/Platform/MemoryFileStore.h"
#include "support/Platform/ScriptedCommands.h"

namespace nimbrel::test {

class RecordingConnectionReset final : public ConnectionResetting {
public:
    struct Call {
        IPv4Address source;
        std::vector<IPv4Network> destinations;
    };

    std::optional<std::string> reset(IPv4Address source, const std::vector<IPv4Network>& destinations) override {
        calls.withLock([&](auto& all) { all.push_back({source, destinations}); });
        return failure;
    }

    LockedBox<std::vector<Call>> calls;
    std::optional<std::string> failure;
};

/// Objects of the fence that the routes do not hold: rules, other tables, a NAT.
class FakeFence final : public FenceKeeping {
public:
    FenceRepair restoreAndPrune() override { return std::exchange(repair, {}); }
    FenceRemoval removeUnwanted() override { return std::exchange(unwanted, {}); }
    std::vector<std::string> list() override { return objects; }
    std::vector<std::string> removeAllButSettings() override {
        ++removals;
        packets = {};
        if (!stuck) objects.clear();
        return objects;
    }
    std::optional<std::string> fencePackets(const PacketFence& wanted) override {
        packets = wanted;
        return std::nullopt;
    }
    void letThrough(std::span<const IPv4Network> hosts) override {
        passed.insert(passed.end(), hosts.begin(), hosts.end());
    }
    std::optional<std::string> detour(IPv4Address /*destination*/,
                                      const std::optional<std::string>& /*link*/) override {
        return foreignRule;
    }

    std::vector<std::string> objects;
    /// The packet filter's layer as last asked for.
    PacketFence packets;
    /// What `letThrough` was given.
    std::vector<IPv4Network> passed;
    /// Where every destination is sent around our rules.
    std::optional<std::string> foreignRule;
    /// What the next `restoreAndPrune` puts back.
    FenceRepair repair;
    /// What the next `removeUnwanted` removes.
    FenceRemoval unwanted;
    /// Nothing goes.
    bool stuck = false;
    int removals = 0;
};

/// A Mac on `homeNetwork()`, with its default and on-link routes. It outlives an engine, so a test can restart one.
struct FakeMachine {
    FakeMachine();

    /// Leaves the tunnel back ends, the DNS forwarder and the exit sharing to the caller. `ManualClock::sleep` makes
    /// a wake.
    EngineEnvironment environment(const Clock& clock) const;

    std::shared_ptr<FakeRoutes> routes = std::make_shared<FakeRoutes>();
    std::shared_ptr<FakeNetworkProbe> network = std::make_shared<FakeNetworkProbe>();
    std::shared_ptr<FakeLauncher> processes = std::make_shared<FakeLauncher>();
    std::shared_ptr<MemoryFileStore> files = std::make_shared<MemoryFileStore>();
    std::shared_ptr<ScriptedCommands> commands = std::make_shared<ScriptedCommands>();
    std::shared_ptr<FakeSockets> sockets = std::make_shared<FakeSockets>();
    std::shared_ptr<FakeNetworkSettings> settings = std::make_shared<FakeNetworkSettings>();
    std::shared_ptr<FakeProcessInspector> processInspector = std::make_shared<FakeProcessInspector>();
    std::shared_ptr<FakeSplitDNS> splitDNS = std::make_shared<FakeSplitDNS>();
    std::shared_ptr<RecordingConnectionReset> connectionReset = std::make_shared<RecordingConnectionReset>();
    std::shared_ptr<FakeFence> fence = std::make_shared<FakeFence>();
    EnginePaths paths = EnginePaths::macOS();
};

} // namespace nimbrel::test
