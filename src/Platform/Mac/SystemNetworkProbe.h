/*
 * Declares the macOS probe, which adds ping, interface and route answers to what the socket-based
 * base class provides. Commands go through a shared runner, and the physical network comes from a
 * callback given at construction.
 */
#pragma once

#include <functional>
#include <memory>

#include "Platform/CommandRunning.h"
#include "Platform/SocketNetworkProbe.h"

namespace nimbrel {

class SystemNetworkProbe final : public SocketNetworkProbe {
public:
    using PhysicalProvider = std::function<std::optional<PhysicalNetwork>()>;

    SystemNetworkProbe(std::shared_ptr<CommandRunning> runner, PhysicalProvider physical,
                       std::vector<ExternalIP::Service> addressServices = ExternalIP::services())
        : SocketNetworkProbe(std::move(addressServices)),
          commands(std::move(runner)),
          physicalProvider(std::move(physical)) {}

    // Asks the provider on every call and caches nothing here. The provider must hold a callable,
    // since calling an empty std::function throws.
    std::optional<PhysicalNetwork> physicalNetwork() override { return physicalProvider(); }
    std::optional<double> ping(IPv4Address address, const std::optional<std::string>& interface) override;
    bool pingFits(IPv4Address address, int size, const std::string& interface, Seconds timeout) override;
    bool isPhysicalInterface(const std::string& interface) override;
    std::vector<KernelRoute> foreignFullTunnel(const RoutingTable& table,
                                               const std::set<std::string>& ourInterfaces) override;

private:
    std::optional<double> runPing(const std::vector<std::string>& arguments, Seconds timeout);

    std::shared_ptr<CommandRunning> commands;
    // Runs on whichever thread asks, possibly on several at once.
    PhysicalProvider physicalProvider;
};

} // namespace nimbrel
