#pragma once

#include <tl/expected.hpp>

#include "Platform/CommandRunning.h"
#include "Platform/EnginePaths.h"
#include "Platform/FileStoring.h"
#include "Platform/LineChannel.h"
#include "Platform/ProcessLaunching.h"
#include "Platform/WireGuardDriving.h"

namespace nimbrel {

/// What a driver of wireguard-go needs of the machine.
struct WireGuardServices {
    std::shared_ptr<ProcessLaunching> processes;
    std::shared_ptr<FileStoring> files;
    std::shared_ptr<CommandRunning> commands;
    std::shared_ptr<SocketConnecting> sockets;
    EnginePaths paths;

    /// Starts wireguard-go in the foreground, where it stays our child and its errors reach `onLine`.
    std::shared_ptr<ManagedProcess> launch(const std::string& interface, std::map<std::string, std::string> variables,
                                           LineHandler onLine, ExitHandler onDown) const;
};

/// A running wireguard-go. Keys and peers go through its control socket, alike on every system; how the interface is
/// named and given its address is left to a subclass.
class UserSpaceTunnel : public WireGuardTunnel {
public:
    UserSpaceTunnel(WireGuardServices machine, std::shared_ptr<ManagedProcess> program)
        : services(std::move(machine)), process(std::move(program)) {}

    std::shared_ptr<ManagedProcess> handle() const override { return process; }
    std::optional<std::string> interfaceName() override;
    std::optional<WireGuardFailure> configure(const WireGuardPeerConfig& peer, const std::string& interface) override;
    std::optional<WireGuardFailure> configureInterface(const WireGuardInterfaceConfig& config,
                                                       const std::string& interface) override;
    std::optional<WireGuardUAPI::Response> status(const std::string& interface) override;

protected:
    /// The name that the interface has, or is about to get.
    virtual std::optional<std::string> announcedName() = 0;
    virtual std::optional<WireGuardFailure> bringUp(const std::string& interface, IPv4Address address, int mtu) = 0;

    std::optional<WireGuardFailure> run(const std::string& executable, const std::vector<std::string>& arguments) const;

    const WireGuardServices services;

private:
    std::optional<WireGuardUAPI::Response> ask(std::string_view request, const std::string& interface) const;
    std::optional<WireGuardFailure> set(const tl::expected<std::string, WireGuardFailure>& request,
                                        const std::string& interface) const;

    std::shared_ptr<ManagedProcess> process;
};

} // namespace nimbrel
