#pragma once

#include "Platform/ExitSharingNATManaging.h"
#include "Platform/FortiClientBackend.h"
#include "Platform/MaskRelaying.h"
#include "Platform/WireGuardDriving.h"
#include "support/Platform/FakeMachine.h"

namespace nimbrel::test {

/// The real back end. It only words requests and reads lines, so over a `FakeLauncher` it touches nothing.
std::shared_ptr<FortiClientBackend> openFortiVPN();

/// Speaks for one launched openfortivpn, in the real program's words, and plays the kernel's part in it.
struct FortiScript {
    /// The program that the machine launched last.
    explicit FortiScript(FakeMachine& on, std::string ppp = "ppp0")
        : machine(on), program(on.processes->last()), interface(std::move(ppp)) {}

    /// The gateway assigns 10.255.0.2 and sends this DNS server.
    void connect(const std::string& dns = "10.1.0.53") const;
    void refusePassword() const;
    void refuseCertificate(const std::string& sha256) const;
    /// The interface and its routes go, and the program lives on.
    void loseTunnel() const;
    /// The gateway ends the session, and then the program ends.
    void hangUp() const;

    FakeMachine& machine;
    FakeProgram& program;
    std::string interface;
};

/// A WireGuard whose programs are the machine's. Its interface has an address once it is configured, and takes its
/// routes along when the program ends. The machine and the clock outlive it.
class FakeWireGuard final : public WireGuardDriving {
public:
    FakeWireGuard(FakeMachine& on, const Clock& time) : machine(on), clock(time) {}

    std::string programName() const override { return name; }
    std::string interfaceKind() const override { return kind; }
    std::shared_ptr<WireGuardTunnel> start(UUID session, LineHandler onLine, ExitHandler onDown) override;
    std::vector<std::string> removeLeftovers() override { return std::exchange(leftovers, {}); }
    bool hardensMaskRelay() const override { return hardens; }

    std::string name = "wireguard-go";
    std::string kind = "utun";
    /// Of the next program.
    std::string interface = "utun5";
    std::vector<std::string> leftovers;
    bool hardens = false;
    bool createsInterface = true;
    /// While the server answers, the last handshake is always now; after that it stays where it was.
    bool serverAnswers = true;
    /// Every change fails with it.
    std::optional<WireGuardFailure> failure;

    // What was last set.
    std::optional<WireGuardInterfaceConfig> config;
    std::optional<WireGuardPeerConfig> peer;
    std::optional<Date> lastHandshake;
    int peerChanges = 0;
    /// Called when a program has ended, before its interface goes.
    std::function<void()> onProgramEnd;

private:
    class Tunnel;

    FakeMachine& machine;
    const Clock& clock;
};

class FakeExitSharingNAT final : public ExitSharingNATManaging {
public:
    std::optional<std::string> apply(const std::string& tunnel, std::optional<int> segmentSize) override {
        if (!failure) std::tie(interface, mss) = std::tie(tunnel, segmentSize);
        return failure;
    }
    void remove() override { interface.reset(); }
    std::vector<IPv4Address> sharedNetworkAddresses() override { return addresses; }

    /// Nothing while there are no rules.
    std::optional<std::string> interface;
    std::optional<int> mss;
    std::vector<IPv4Address> addresses;
    std::optional<std::string> failure;
};

class FakeMaskRelay final : public MaskRelaying {
public:
    static constexpr std::uint16_t localPort = 40000;

    std::uint16_t start(IPv4Address address, std::uint16_t) override {
        server = address;
        return localPort;
    }
    void stop() override { server.reset(); }

    /// Nothing while it is stopped.
    std::optional<IPv4Address> server;
};

} // namespace nimbrel::test
