#include "Platform/SocketNetworkProbe.h"

#include "Platform/DNSClient.h"

namespace nimbrel {

std::optional<std::vector<IPv4Address>> SocketNetworkProbe::interfaceAddresses(const std::string& interface) {
    return InterfaceAddresses::ipv4(interface);
}

std::optional<InterfaceTraffic> SocketNetworkProbe::interfaceTraffic(const std::string& interface) {
    return InterfaceAddresses::traffic(interface);
}

DNSLookup SocketNetworkProbe::lookupA(const std::string& name, IPv4Address server,
                                      const std::optional<std::string>& interface, Seconds timeout) {
    return DNSClient::lookupA(name, server, 53, timeout, interface);
}

bool SocketNetworkProbe::tcpConnect(IPv4Address address, std::uint16_t port,
                                    const std::optional<std::string>& interface, Seconds timeout) {
    return Sockets::tcpConnect(address, port, timeout, interface).has_value();
}

std::optional<IPv4Address> SocketNetworkProbe::externalIPv4(const std::string& interface,
                                                            const std::vector<IPv4Address>& dnsServers) {
    return ExternalIP::lookup(interface, dnsServers, 5, services);
}

} // namespace nimbrel
