#pragma once

#include "Platform/Linux/IPv6Switch.h"
#include "Platform/Linux/LinuxExitDNS.h"

namespace nimbrel {

/// A service is an interface. There is no proxy side, and DNS goes through `exitDNS` alone.
class LinuxNetworkSettings final : public NetworkSettingsManaging {
public:
    LinuxNetworkSettings(LinuxExitDNS dns, IPv6Switch ipv6) : scoping(std::move(dns)), ipv6Switch(std::move(ipv6)) {}

    std::optional<std::vector<NetworkServiceInfo>> services() override;
    /// An interface has no servers set by hand, and takes none.
    std::optional<std::vector<std::string>> dnsServers(const std::string&) override {
        return std::vector<std::string>();
    }
    bool setDNSServers(const std::string&, const std::vector<std::string>& servers) override { return servers.empty(); }
    /// `automatic` or `off`. Any setting but `off` brings back all the addresses that the interface had.
    std::optional<IPv6Setting> ipv6(const std::string& service) override;
    bool setIPv6(const std::string& service, const IPv6Setting& setting) override;

    bool reassertsExitSettings() const override { return true; }
    ExitDNSScoping* exitDNS() override { return &scoping; }

private:
    LinuxExitDNS scoping;
    IPv6Switch ipv6Switch;
};

} // namespace nimbrel
