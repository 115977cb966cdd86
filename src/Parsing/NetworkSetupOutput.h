#pragma once

#include <vector>

#include "Platform/NetworkServices.h"

/// Reads what networksetup and scutil print. Lines of another shape are skipped.
namespace nimbrel::NetworkSetupOutput {

struct Service {
    std::string name;
    std::string hardwarePort;
    std::string device;
    bool enabled = false;

    bool operator==(const Service&) const = default;
};
BOOST_DESCRIBE_STRUCT(Service, (), (name, hardwarePort, device, enabled))

std::vector<Service> parseServiceOrder(std::string_view output);
std::vector<std::string> parseDNSServers(std::string_view output);
bool parseProxyEnabled(std::string_view output);
std::vector<std::string> parseBypassDomains(std::string_view output);
/// From the output of "-getinfo".
IPv6Setting parseIPv6(std::string_view output);
ProxyStatus parseScutilProxy(std::string_view output);

} // namespace nimbrel::NetworkSetupOutput
