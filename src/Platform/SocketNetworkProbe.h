#pragma once

#include "Platform/ExternalIP.h"
#include "Platform/NetworkProbing.h"

namespace nimbrel {

/// The probes that plain sockets serve on every system. A platform adds the rest.
class SocketNetworkProbe : public NetworkProbing {
public:
    explicit SocketNetworkProbe(std::vector<ExternalIP::Service> addressServices = ExternalIP::services())
        : services(std::move(addressServices)) {}

    std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& interface) override;
    std::optional<InterfaceTraffic> interfaceTraffic(const std::string& interface) override;
    DNSLookup lookupA(const std::string& name, IPv4Address server, const std::optional<std::string>& interface,
                      Seconds timeout) override;
    bool tcpConnect(IPv4Address address, std::uint16_t port, const std::optional<std::string>& interface,
                    Seconds timeout) override;
    std::optional<IPv4Address> externalIPv4(const std::string& interface,
                                            const std::vector<IPv4Address>& dnsServers) override;

private:
    std::vector<ExternalIP::Service> services;
};

} // namespace nimbrel
