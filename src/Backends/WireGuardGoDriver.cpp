/*
 * Starts the program with a file path in its environment, learns the interface's name from that
 * file and configures the interface with ifconfig. start() hands the same per-session path to the
 * process and to the tunnel, whose announcedName() reads what was written there.
 */
#include "Backends/WireGuardGoDriver.h"

#include "Base/Text.h"

namespace nimbrel {
namespace {

constexpr const char* ifconfig = "/sbin/ifconfig";
constexpr std::string_view utun = "utun";

} // namespace

std::shared_ptr<WireGuardTunnel> WireGuardGoDriver::start(UUID session, LineHandler onLine, ExitHandler onDown) {
    std::string nameFile = services.paths.wireGuardNameFile(session);
    // The name that an earlier run wrote may belong to another program by now.
    services.files->remove(nameFile);
    auto process =
        services.launch(interfaceKind(), {{"WG_TUN_NAME_FILE", nameFile}}, std::move(onLine), std::move(onDown));
    return std::make_shared<WireGuardGoTunnel>(services, std::move(process), std::move(nameFile));
}

std::optional<WireGuardFailure> WireGuardGoTunnel::setMTU(int mtu, const std::string& interface) {
    return run(ifconfig, {interface, "mtu", std::to_string(mtu)});
}

std::optional<std::string> WireGuardGoTunnel::announcedName() {
    std::string name = Text::trimWhitespace(services.files->read(nameFile).value_or(""));
    // Demands at least one digit after the prefix: "utun7" passes, while "utun", "utun7a" and the
    // empty text of an unreadable file give nothing.
    bool isUtun = name.size() > utun.size() && name.starts_with(utun) &&
                  Text::consistsOf(name.substr(utun.size()), Text::isASCIIDigit);
    return isUtun ? std::optional(name) : std::nullopt;
}

std::optional<WireGuardFailure> WireGuardGoTunnel::bringUp(const std::string& interface, IPv4Address address, int mtu) {
    std::string own = address.description();
    // The address stands twice because a utun is point-to-point: ifconfig takes the near end, then
    // the far end.
    return run(ifconfig, {interface, "inet", own, own, "netmask", "255.255.255.255", "mtu", std::to_string(mtu), "up"});
}

} // namespace nimbrel
