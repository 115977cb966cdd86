#pragma once

#include "Platform/Linux/ResolvConf.h"
#include "Platform/Linux/ResolvedLinks.h"
#include "Platform/SocketNetworkProbe.h"

namespace nimbrel {

class LinuxNetworkProbe final : public SocketNetworkProbe {
public:
    LinuxNetworkProbe(std::shared_ptr<ResolvConf> file, std::shared_ptr<ResolvedLinks> links)
        : resolvConf(std::move(file)), resolved(std::move(links)) {}

    /// That of the best default route on a physical interface.
    std::optional<PhysicalNetwork> physicalNetwork() override;
    /// None while the link is down: it keeps its addresses then, but loses its routes and takes no new ones.
    std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& interface) override;
    std::optional<double> ping(IPv4Address address, const std::optional<std::string>& interface) override;
    bool pingFits(IPv4Address address, int size, const std::string& interface, Seconds timeout) override;
    bool isPhysicalInterface(const std::string& interface) override;
    std::vector<KernelRoute> foreignFullTunnel(const RoutingTable& table,
                                               const std::set<std::string>& ourInterfaces) override;

private:
    /// The network's own servers, whatever the helper has put in their place; never a local stub or relay.
    std::vector<IPv4Address> uplinkDNS(const std::string& interface) const;

    std::shared_ptr<ResolvConf> resolvConf;
    std::shared_ptr<ResolvedLinks> resolved;
};

} // namespace nimbrel
