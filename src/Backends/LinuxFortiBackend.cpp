/*
 * Builds on the common openfortivpn launch, but dials by name even when certificates are pinned. A
 * host that does not parse as a name is dialled by `gatewayIP`, with no hosts file.
 */
#include "Backends/LinuxFortiBackend.h"

#include <fmt/format.h>

#include "Base/Text.h"
#include "Models/InternalProfile.h"

namespace nimbrel {

// The empty optional leaves out --pppd-accept-remote; the final true turns on the advice about
// PPP.
LinuxFortiBackend::LinuxFortiBackend(const EnginePaths& paths)
    : OpenFortiVPNBackend(
          paths.openFortiVPN(), "/etc/ssl/certs/ca-certificates.crt", [] { return std::optional<bool>(); }, true) {}

LaunchRequest LinuxFortiBackend::makeLaunchRequest(const InternalProfile& profile, const std::string& password,
                                                   IPv4Address gatewayIP) {
    auto name = DomainName::parse(Text::trimBlanks(profile.host));
    if (!name) return dial(gatewayIP.description(), profile, password);

    LaunchRequest request = dial(name->value(), profile, password);
    request.privateHosts = fmt::format("{} {}\n127.0.0.1 localhost\n", gatewayIP.description(), name->value());
    return request;
}

} // namespace nimbrel
