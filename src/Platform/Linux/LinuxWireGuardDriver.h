#pragma once

#include "Backends/UserSpaceTunnel.h"

namespace nimbrel {

/// wireguard-go on Linux, where the exit's interface always has the same name.
class LinuxWireGuardDriver final : public WireGuardDriving {
public:
    static constexpr const char* interface = "nimbrel-wg";

    explicit LinuxWireGuardDriver(WireGuardServices machine) : services(std::move(machine)) {}

    std::string programName() const override { return "wireguard-go"; }
    std::string interfaceKind() const override { return interface; }
    /// Ends the program of the previous start if it still runs, for it holds the name.
    std::shared_ptr<WireGuardTunnel> start(UUID session, LineHandler onLine, ExitHandler onDown) override;
    std::vector<std::string> removeLeftovers() override;
    bool hardensMaskRelay() const override { return true; }

private:
    void endPreviousProgram();

    WireGuardServices services;
    std::shared_ptr<ManagedProcess> previous;
};

} // namespace nimbrel
