#include "Backends/LinuxFortiBackend.h"

#include <fmt/format.h>

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Models/InternalProfile.h"

namespace nimbrel {
namespace {

// Every value reaches the script as an argument, and none is read as code. Each program replaces the one before, so
// the process that was launched is openfortivpn in the end.
constexpr const char* withPrivateHosts = R"(mount -n --bind "$1" /etc/hosts || exit
[ ! -e /etc/nsswitch.conf ] || mount -n --bind "$2" /etc/nsswitch.conf || exit
shift 2
exec "$@")";

} // namespace

LinuxFortiBackend::LinuxFortiBackend(std::shared_ptr<FileStoring> fileStore, const EnginePaths& paths)
    : OpenFortiVPNBackend(
          paths.openFortiVPN(), "/etc/ssl/certs/ca-certificates.crt", [] { return std::optional<bool>(); }, true),
      files(std::move(fileStore)),
      runDirectory(paths.runDirectory) {}

LaunchRequest LinuxFortiBackend::makeLaunchRequest(const InternalProfile& profile, const std::string& password,
                                                   IPv4Address gatewayIP) {
    auto name = DomainName::parse(Text::trimBlanks(profile.host));
    if (!name) return dial(gatewayIP.description(), profile, password);

    std::string hosts = runDirectory + "/hosts-" + profile.id.description();
    std::string nameServices = runDirectory + "/nsswitch-" + profile.id.description();
    files->write(hosts, fmt::format("{} {}\n127.0.0.1 localhost\n", gatewayIP.description(), name->value()), 0644);
    // The system's own order may ask systemd-resolved first, which reads the real hosts file.
    files->write(nameServices, "hosts: files dns\n", 0644);

    LaunchRequest request = dial(name->value(), profile, password);
    std::vector<std::string> arguments{"--mount",    "--propagation=slave", "--", "/bin/sh",
                                       "-c",         withPrivateHosts,      "sh", hosts,
                                       nameServices, request.executable};
    append(arguments, request.arguments);
    request.executable = "/usr/bin/unshare";
    request.arguments = std::move(arguments);
    return request;
}

} // namespace nimbrel
