/*
 * Lists the kernel's links as network services and reads or flips IPv6 for each through
 * `ipv6Switch`. Failures end here: each body is a function-try-block that turns the exception it
 * names into `nullopt` or false, so callers can tell "unknown" from an empty list.
 */
#include "Platform/Linux/LinuxNetworkSettings.h"

#include "Base/Collections.h"
#include "Platform/Linux/KernelNetwork.h"

namespace nimbrel {

std::optional<std::vector<NetworkServiceInfo>> LinuxNetworkSettings::services() try {
    auto innerBridges = KernelNetwork::innerBridges();
    return mapped(KernelNetwork::links(), [&](const KernelNetwork::Link& link) {
        // A port or an inner bridge is still listed, but not as leading out.
        bool leadsOut = link.isPhysical && !link.isPort && !innerBridges.contains(link.index);
        return NetworkServiceInfo{link.name, link.name, link.isUp, leadsOut};
    });
} catch (const std::system_error&) {
    return std::nullopt;
}

std::optional<IPv6Setting> LinuxNetworkSettings::ipv6(const std::string& service) try {
    return ipv6Switch.isOn(service) ? IPv6Setting(IPv6::Automatic{}) : IPv6Setting(IPv6::Off{});
} catch (const std::runtime_error&) {
    return std::nullopt;
}

bool LinuxNetworkSettings::setIPv6(const std::string& service, const IPv6Setting& setting) try {
    if (isOff(setting)) {
        ipv6Switch.turnOff(service);
    } else {
        ipv6Switch.turnOn(service);
    }
    return true;
} catch (const std::runtime_error&) {
    return false;
}

} // namespace nimbrel
