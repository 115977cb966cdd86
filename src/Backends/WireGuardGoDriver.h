#pragma once

#include "Backends/UserSpaceTunnel.h"

namespace nimbrel {

/// wireguard-go on macOS, where the system picks the number of the utun and the program writes it to a file.
class WireGuardGoDriver final : public WireGuardDriving {
public:
    explicit WireGuardGoDriver(WireGuardServices machine) : services(std::move(machine)) {}

    std::string programName() const override { return "wireguard-go"; }
    std::string interfaceKind() const override { return "utun"; }
    std::shared_ptr<WireGuardTunnel> start(UUID session, LineHandler onLine, ExitHandler onDown) override;

private:
    WireGuardServices services;
};

class WireGuardGoTunnel final : public UserSpaceTunnel {
public:
    WireGuardGoTunnel(WireGuardServices machine, std::shared_ptr<ManagedProcess> program, std::string nameFilePath)
        : UserSpaceTunnel(std::move(machine), std::move(program)), nameFile(std::move(nameFilePath)) {}

    std::optional<WireGuardFailure> setMTU(int mtu, const std::string& interface) override;

private:
    std::optional<std::string> announcedName() override;
    std::optional<WireGuardFailure> bringUp(const std::string& interface, IPv4Address address, int mtu) override;

    std::string nameFile;
};

} // namespace nimbrel
