#pragma once

#include "Platform/WireGuardDriving.h"
#include "support/Platform/FakeMachine.h"

namespace nimbrel::test {

/// Runs its programs through the machine's launcher. The interface appears once it is configured, and vanishes with
/// its routes when the program ends.
class FakeWireGuard final : public WireGuardDriving {
public:
    class Tunnel;

    FakeWireGuard(FakeMachine& host, const Clock& time) : machine(host), clock(time) {}

    std::string programName() const override { return "wireguard-go"; }
    std::string interfaceKind() const override { return "utun"; }
    std::shared_ptr<WireGuardTunnel> start(UUID session, std::function<void(std::string)> onLine,
                                           std::function<void(std::int32_t)> onDown) override;
    std::vector<std::string> removeLeftovers() override { return std::exchange(leftovers, {}); }

    /// Nothing while the program is slow to create it.
    std::optional<std::string> interface = "utun5";
    /// While the server answers, every status shows a handshake of that very moment.
    bool serverAnswers = true;
    /// Of every attempt to configure.
    std::optional<WireGuardFailure> failure;
    std::vector<std::string> leftovers;

    /// Of the latest start.
    std::shared_ptr<FakeProgram> program;
    /// Every peer that was set.
    std::vector<WireGuardPeerConfig> peers;
    /// As last set, with later changes of the MTU.
    WireGuardInterfaceConfig interfaceConfig;

private:
    FakeMachine& machine;
    const Clock& clock;
};

} // namespace nimbrel::test
