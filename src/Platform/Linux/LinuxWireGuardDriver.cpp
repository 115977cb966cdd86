/*
 * Runs wireguard-go as a child process and sets up its interface through `TunnelLink`. `start`
 * kills the process it launched last, launches a new one and wraps it in a `LinuxTunnel`, which
 * supplies the Linux steps for address, MTU and socket mark. `removeLeftovers` deals instead with
 * what a former run of the helper left: the interface first, then the socket file.
 */
#include "Platform/Linux/LinuxWireGuardDriver.h"

#include <thread>

#include "Base/Clock.h"
#include "Base/FileDescriptor.h"
#include "Localization/L10n.h"
#include "Platform/Linux/StandbyFence.h"
#include "Platform/Linux/TunnelLink.h"

namespace nimbrel {
namespace {

// Polls every 2 ms and gives no verdict: callers go on whether the condition came true or the
// deadline passed.
template <class Condition>
void waitBriefly(Condition holds) {
    for (Deadline deadline(2); !holds() && !deadline.expired();)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class LinuxTunnel final : public UserSpaceTunnel {
public:
    using UserSpaceTunnel::UserSpaceTunnel;

    std::optional<WireGuardFailure> setMTU(int mtu, const std::string& interface) override {
        return changing(interface, [&] { TunnelLink::raise(interface, mtu); });
    }

    /// The fence's rules send what the program's sockets send past the exit's routes, whatever has become of them.
    std::optional<WireGuardFailure> configureInterface(const WireGuardInterfaceConfig& config,
                                                       const std::string& interface) override {
        // The caller's config is const, so the mark goes into a copy.
        WireGuardInterfaceConfig marked = config;
        marked.socketMark = StandbyFence::exitSocketMark;
        return UserSpaceTunnel::configureInterface(marked, interface);
    }

private:
    std::optional<std::string> announcedName() override { return LinuxWireGuardDriver::interface; }

    // The address comes first; when that fails, the link is not raised and the failure is returned
    // as it is.
    std::optional<WireGuardFailure> bringUp(const std::string& interface, IPv4Address address, int mtu) override {
        // A /32: whatever else goes into the tunnel is a route that the engine has planned.
        if (auto failure = changing(interface, [&] { TunnelLink::assignAddress(interface, address); })) {
            return failure;
        }
        return setMTU(mtu, interface);
    }

    // Turns a `std::system_error` into a failure such as "nimbrel-wg: " and the error's text.
    // Other exceptions pass through.
    template <class Change>
    static std::optional<WireGuardFailure> changing(const std::string& interface, Change change) {
        try {
            change();
            return std::nullopt;
        } catch (const std::system_error& error) {
            return WireGuardFailure{interface + ": " + errorText(error.code().value())};
        }
    }
};

bool removesLink(const std::string& interface) {
    try {
        return TunnelLink::remove(interface);
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

std::shared_ptr<WireGuardTunnel> LinuxWireGuardDriver::start(UUID, LineHandler onLine, ExitHandler onDown) {
    endPreviousProgram();
    previous = services.launch(interface, {}, std::move(onLine), std::move(onDown));
    return std::make_shared<LinuxTunnel>(services, previous);
}

void LinuxWireGuardDriver::endPreviousProgram() {
    if (!previous) return;
    previous->forceKill();
    // A kill takes effect a little later, and the new launch needs the interface name to be free.
    waitBriefly([&] { return !previous->isRunning(); });
}

std::vector<std::string> LinuxWireGuardDriver::removeLeftovers() {
    std::vector<std::string> notes;
    std::string socket = services.paths.wireGuardSocket(interface);
    // wireguard-go outlives a killed helper. It ends when its interface goes, often too abruptly to take its socket
    // file along.
    if (removesLink(interface)) {
        notes.push_back(tr("удалён интерфейс %@ прошлого запуска", interface));
        // While a connection to the socket still succeeds, a program is listening there, so its
        // file is left alone until that stops or time runs out.
        waitBriefly([&] { return !services.sockets->connect(socket); });
    }
    // Checked even when no interface was removed, since the file can remain without one.
    if (services.files->exists(socket)) {
        services.files->remove(socket);
        notes.push_back(tr("удалён сокет %@ прошлого запуска", socket));
    }
    return notes;
}

} // namespace nimbrel
