/*
 * Plays a WireGuard driver on top of the fake machine. Starting launches a program through the
 * machine's launcher and hands back a tunnel, which records what it is given in the driver's
 * public fields and puts the interface's address into the machine's network. A test steers the
 * outcome through the same fields. The tunnel holds a plain reference to the driver, so the driver
 * must outlive it.
 */
#include "support/Engine/FakeWireGuard.h"

namespace nimbrel::test {

class FakeWireGuard::Tunnel final : public WireGuardTunnel {
public:
    explicit Tunnel(FakeWireGuard& owner) : driver(owner), program(owner.program) {}

    std::shared_ptr<ManagedProcess> handle() const override { return program; }
    std::optional<std::string> interfaceName() override { return driver.interface; }

    std::optional<WireGuardFailure> configure(const WireGuardPeerConfig& peer, const std::string&) override {
        if (driver.failure) return driver.failure;
        driver.peers.push_back(peer);
        // A new peer starts without a handshake, so the time of the previous one does not show up
        // in the next status.
        onlyPeer = WireGuardUAPI::Peer{};
        return std::nullopt;
    }

    std::optional<WireGuardFailure> configureInterface(const WireGuardInterfaceConfig& config,
                                                       const std::string& name) override {
        if (driver.failure) return driver.failure;
        driver.interfaceConfig = config;
        driver.machine.network->interfaces[name] = {config.address};
        return std::nullopt;
    }

    std::optional<WireGuardFailure> setMTU(int mtu, const std::string&) override {
        if (!driver.failure) driver.interfaceConfig.mtu = mtu;
        return driver.failure;
    }

    std::optional<WireGuardUAPI::Response> status(const std::string&) override {
        if (!program->isRunning()) return std::nullopt;
        if (!onlyPeer) return WireGuardUAPI::Response{};
        // The time is kept in the stored peer: once the server stops answering, later calls repeat
        // this last handshake, which then ages with the clock.
        if (driver.serverAnswers) onlyPeer->lastHandshake = driver.clock.now();
        return WireGuardUAPI::Response{.peers = {*onlyPeer}};
    }

private:
    FakeWireGuard& driver;
    std::shared_ptr<FakeProgram> program;
    std::optional<WireGuardUAPI::Peer> onlyPeer;
};

std::shared_ptr<WireGuardTunnel> FakeWireGuard::start(UUID, std::function<void(std::string)> onLine,
                                                      std::function<void(std::int32_t)> onDown) {
    machine.processes->launch({.executable = programName()}, std::move(onLine), [this, onDown](int status) {
        // The name is read when the program ends, not when it starts; with none set, no interface
        // or route is removed.
        if (interface) {
            machine.network->interfaces.erase(*interface);
            machine.routes->eraseInterface(*interface);
        }
        onDown(status);
    });
    // Has to precede the tunnel, whose constructor copies this pointer.
    program = machine.processes->programs.back();
    return std::make_shared<Tunnel>(*this);
}

} // namespace nimbrel::test
