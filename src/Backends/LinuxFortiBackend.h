#pragma once

#include "Backends/OpenFortiVPNBackend.h"
#include "Platform/EnginePaths.h"
#include "Platform/FileStoring.h"

namespace nimbrel {

/// Runs openfortivpn in a mount namespace of its own, where the gateway's name means the address that the engine has
/// routed: the program connects to that very address and still verifies the name.
class LinuxFortiBackend final : public OpenFortiVPNBackend {
public:
    LinuxFortiBackend(std::shared_ptr<FileStoring> fileStore, const EnginePaths& paths);

    LaunchRequest makeLaunchRequest(const InternalProfile& profile, const std::string& password,
                                    IPv4Address gatewayIP) override;

private:
    std::shared_ptr<FileStoring> files;
    std::string runDirectory;
};

} // namespace nimbrel
