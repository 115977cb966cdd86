/*
 * Plays the tunnel programs of a fake machine. `FortiScript` prints openfortivpn's lines and
 * changes the machine's interfaces and routes to match, while the real back end reads those lines.
 * The WireGuard tunnel writes what it is given into its driver, where a test can inspect it and
 * set failures; the tunnel itself keeps just its process and interface name. Machine, driver and
 * clock are held by reference.
 */
#include "support/Platform/FakeBackends.h"

#include "Backends/OpenFortiVPNBackend.h"

namespace nimbrel::test {
namespace {

void removeInterface(FakeMachine& machine, const std::string& interface) {
    machine.network->interfaces.erase(interface);
    machine.routes->eraseInterface(interface);
}

} // namespace

std::shared_ptr<FortiClientBackend> openFortiVPN() {
    return std::make_shared<OpenFortiVPNBackend>("/fake/openfortivpn", "", [] { return std::optional<bool>(); }, false);
}

void FortiScript::connect(const std::string& dns) const {
    // The address is there before the lines are printed, so code that reacts to the tunnel being
    // up already finds it.
    machine.network->interfaces[interface] = {IPv4Address(10, 255, 0, 2)};
    program.print("INFO:   Got addresses: [10.255.0.2], ns [" + dns + ", 0.0.0.0]");
    program.print("INFO:   Interface " + interface + " is UP.");
    program.print("INFO:   Tunnel is up and running.");
}

void FortiScript::refusePassword() const {
    program.print("ERROR:  Could not authenticate to gateway. Please check the password, client certificate, etc.");
    program.exit(1);
}

void FortiScript::refuseCertificate(const std::string& sha256) const {
    // Each entry goes out as a line of its own, as the program prints it, and the digest follows
    // last under its heading.
    for (std::string line :
         {"Gateway certificate validation failed, and the certificate digest is not in the local whitelist.",
          "    subject:", "        CN=vpn.example", "    issuer:", "        CN=Example CA", "    sha256 digest:"}) {
        program.print("ERROR:  " + line);
    }
    program.print("ERROR:          " + sha256);
    program.exit(1);
}

void FortiScript::loseTunnel() const {
    program.print("INFO:   Cancelling threads...");
    removeInterface(machine, interface);
}

void FortiScript::hangUp() const {
    // The interface and its routes are gone before the error line and the exit, so the exit
    // handler finds the network already cleared.
    loseTunnel();
    program.print("ERROR:  pppd: The link was terminated by the modem hanging up.");
    program.exit(1);
}

// Takes the interface's name when it is made, so a test can rename the driver's `interface` for
// the next program without touching this one.
class FakeWireGuard::Tunnel final : public WireGuardTunnel {
public:
    Tunnel(FakeWireGuard& owner, std::shared_ptr<ManagedProcess> program)
        : driver(owner), process(std::move(program)), name(owner.interface) {}

    std::shared_ptr<ManagedProcess> handle() const override { return process; }
    std::optional<std::string> interfaceName() override {
        // Asked anew on each call: a test can hold the interface back and let it appear later.
        return driver.createsInterface ? std::optional(name) : std::nullopt;
    }

    std::optional<WireGuardFailure> configure(const WireGuardPeerConfig& wanted, const std::string&) override {
        if (driver.failure) return driver.failure;
        driver.peer = wanted;
        // A changed peer has to earn a new handshake; the old time would make it look connected.
        driver.lastHandshake.reset();
        ++driver.peerChanges;
        return std::nullopt;
    }

    std::optional<WireGuardFailure> configureInterface(const WireGuardInterfaceConfig& wanted,
                                                       const std::string&) override {
        if (driver.failure) return driver.failure;
        driver.config = wanted;
        // Uses the tunnel's own name and ignores the one passed in, so the exit handler later
        // removes the same interface.
        driver.machine.network->interfaces[name] = {wanted.address};
        return std::nullopt;
    }

    std::optional<WireGuardFailure> setMTU(int mtu, const std::string&) override {
        // Needs an earlier successful `configureInterface`, since `config` is empty until then.
        if (!driver.failure) driver.config->mtu = mtu;
        return driver.failure;
    }

    std::optional<WireGuardUAPI::Response> status(const std::string&) override {
        if (!process->isRunning()) return std::nullopt;
        // The time is stored in the driver, so it stands still once the server stops answering.
        // One peer is reported even before any was configured, then without a handshake unless the
        // server answers.
        if (driver.serverAnswers) driver.lastHandshake = driver.clock.now();
        return WireGuardUAPI::Response{.peers = {{.lastHandshake = driver.lastHandshake}}};
    }

private:
    FakeWireGuard& driver;
    std::shared_ptr<ManagedProcess> process;
    std::string name;
};

std::shared_ptr<WireGuardTunnel> FakeWireGuard::start(UUID, LineHandler onLine, ExitHandler onDown) {
    // The name is copied at the start, because `interface` may by then belong to the next program.
    auto onExit = [this, own = interface, onDown = std::move(onDown)](int status) {
        if (onProgramEnd) onProgramEnd();
        removeInterface(machine, own);
        // Comes last, so that whoever is told of the end finds the interface and its routes gone.
        onDown(status);
    };
    return std::make_shared<Tunnel>(*this, machine.processes->launch({"/fake/" + name}, std::move(onLine), onExit));
}

} // namespace nimbrel::test
