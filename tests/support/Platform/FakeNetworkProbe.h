#pragma once

#include <map>

#include "Base/LockedBox.h"
#include "Platform/NetworkProbing.h"

namespace nimbrel::test {

/// Wi-Fi on en0: 192.168.1.10/24, with 192.168.1.1 as its router and DNS server.
PhysicalNetwork homeNetwork();

/// A network with macOS's interface names, where every host answers until the test says otherwise. The operations
/// are callable from any thread; the fields are for a test to set while none runs.
class FakeNetworkProbe final : public NetworkProbing {
public:
    struct Query {
        std::string name;
        IPv4Address server;
        std::optional<std::string> interface;

        bool operator==(const Query&) const = default;
    };

    std::optional<PhysicalNetwork> physicalNetwork() override { return physical; }
    std::optional<std::vector<IPv4Address>> interfaceAddresses(const std::string& interface) override;
    std::optional<InterfaceTraffic> interfaceTraffic(const std::string& interface) override;
    DNSLookup lookupA(const std::string& name, IPv4Address server, const std::optional<std::string>& interface,
                      Seconds timeout) override;
    std::optional<double> ping(IPv4Address address, const std::optional<std::string>& interface) override;
    bool pingFits(IPv4Address address, int size, const std::string& interface, Seconds timeout) override;
    bool tcpConnect(IPv4Address address, std::uint16_t port, const std::optional<std::string>& interface,
                    Seconds timeout) override;
    std::optional<IPv4Address> externalIPv4(const std::string&, const std::vector<IPv4Address>&) override {
        return externalAddress;
    }
    bool isPhysicalInterface(const std::string& interface) override;
    std::vector<KernelRoute> foreignFullTunnel(const RoutingTable& table,
                                               const std::set<std::string>& ourInterfaces) override;

    std::optional<PhysicalNetwork> physical = homeNetwork();
    /// Besides the physical one.
    std::map<std::string, std::vector<IPv4Address>> interfaces;
    std::map<std::string, InterfaceTraffic> traffic;
    /// What every server answers; any other name does not exist.
    std::map<std::string, std::vector<IPv4Address>> names;
    std::uint32_t ttl = 60;
    /// Hosts that answer neither DNS nor ping nor TCP.
    std::set<IPv4Address> silent;
    /// Interfaces through which nobody answers.
    std::set<std::string> deadInterfaces;
    double roundTrip = 12;
    int pathMTU = 1500;
    std::optional<IPv4Address> externalAddress;

    LockedBox<std::vector<Query>> queries;

private:
    bool answers(IPv4Address host, const std::optional<std::string>& interface) const;
};

} // namespace nimbrel::test
