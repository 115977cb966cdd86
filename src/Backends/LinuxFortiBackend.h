#pragma once

#include "Backends/OpenFortiVPNBackend.h"
#include "Platform/EnginePaths.h"

namespace nimbrel {

/// Gives openfortivpn a hosts file of its own, where the gateway's name means the address that the engine has routed:
/// the program connects to that very address and still verifies the name.
class LinuxFortiBackend final : public OpenFortiVPNBackend {
public:
    explicit LinuxFortiBackend(const EnginePaths& paths);

    LaunchRequest makeLaunchRequest(const InternalProfile& profile, const std::string& password,
                                    IPv4Address gatewayIP) override;
};

} // namespace nimbrel
