#include <gmock/gmock.h>

#include "Backends/WireGuardGoDriver.h"
#include "Backends/WireGuardUAPI.h"
#include "Platform/Linux/LinuxWireGuardDriver.h"
#include "Platform/Mac/PFExitSharingNAT.h"
#include "support/Models/Samples.h"
#include "support/Platform/FakeMachine.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class WireGuardDrivers : public testing::Test {
public:
    std::shared_ptr<WireGuardTunnel> start(WireGuardDriving& driver) {
        return driver.start(uuid(9), [](const std::string&) {}, [](int) {});
    }

    void listen(const std::string& interface) {
        machine.sockets->listeners[machine.paths.wireGuardSocket(interface)] = [this](const std::string& request) {
            requests.push_back(request);
            return reply;
        };
    }

    FakeMachine machine;
    WireGuardServices services{machine.processes, machine.files, machine.commands, machine.sockets, machine.paths};
    WireGuardGoDriver onMac{services};
    LinuxWireGuardDriver onLinux{services};
    std::vector<std::string> requests;
    std::vector<std::string> reply{"errno=0", ""};
};

TEST_F(WireGuardDrivers, TheUtunIsKnownOnlyOnceThisRunHasNamedItAndListens) {
    const std::string nameFile = machine.paths.wireGuardNameFile(uuid(9));
    machine.files->write(nameFile, "utun3\n", 0400);
    listen("utun3");
    auto tunnel = start(onMac);
    EXPECT_EQ(machine.processes->last().request.environment.at("WG_TUN_NAME_FILE"), nameFile);
    EXPECT_EQ(tunnel->interfaceName(), std::nullopt);

    machine.files->write(nameFile, "utun7\n", 0400);
    EXPECT_EQ(tunnel->interfaceName(), std::nullopt);
    listen("utun7");
    EXPECT_EQ(tunnel->interfaceName(), "utun7");
}

TEST_F(WireGuardDrivers, KeysGoThroughTheSocketAndNowhereElse) {
    listen("utun7");
    auto tunnel = start(onMac);
    EXPECT_FALSE(tunnel->configureInterface({sampleKey(0x11), ip("10.9.0.2"), 1420}, "utun7"));
    EXPECT_FALSE(tunnel->configure({sampleKey(0x22), sampleKey(0x33), ip("203.0.113.9"), 51820, 25}, "utun7"));
    EXPECT_FALSE(tunnel->setMTU(1300, "utun7"));

    EXPECT_THAT(
        requests,
        ElementsAre("set=1\nprivate_key=" + std::string(64, '1') + "\n\n",
                    "set=1\nreplace_peers=true\npublic_key=" + std::string(64, '2') +
                        "\npreshared_key=" + std::string(64, '3') +
                        "\nendpoint=203.0.113.9:51820\npersistent_keepalive_interval=25\nallowed_ip=0.0.0.0/0\n\n"));
    EXPECT_THAT(machine.commands->takeLines(),
                ElementsAre("/sbin/ifconfig utun7 inet 10.9.0.2 10.9.0.2 netmask 255.255.255.255 mtu 1420 up",
                            "/sbin/ifconfig utun7 mtu 1300"));
    EXPECT_THAT(machine.processes->last().request.arguments, ElementsAre("utun"));
    EXPECT_THAT(machine.files->writes, IsEmpty());

    // Where the platform routes by the mark of the program's sockets.
    EXPECT_EQ(WireGuardUAPI::setRequest({sampleKey(0x11), ip("10.9.0.2"), 1420, 1313669240}),
              "set=1\nprivate_key=" + std::string(64, '1') + "\nfwmark=1313669240\n\n");
}

TEST_F(WireGuardDrivers, NoFailurePassesForSuccess) {
    auto tunnel = start(onMac);
    const WireGuardPeerConfig peer{sampleKey(0x22), "", ip("203.0.113.9"), 51820};
    EXPECT_TRUE(tunnel->configure(peer, "utun7")) << "nobody listens";

    listen("utun7");
    EXPECT_TRUE(tunnel->configure({"x\nprivate_key=0"}, "utun7"));
    EXPECT_THAT(requests, IsEmpty());
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"errno=-22", ""}, {"errno=x"}, {"listen_port=1", ""}, {}}) {
        reply = bad;
        EXPECT_TRUE(tunnel->configure(peer, "utun7"));
        EXPECT_FALSE(tunnel->status("utun7"));
    }

    machine.commands->on("mtu", CommandResult{1, "", "Invalid argument"});
    EXPECT_THAT(tunnel->setMTU(9, "utun7").value().message, HasSubstr("Invalid argument"));
}

TEST_F(WireGuardDrivers, ReadsHandshakesAndCounters) {
    listen("utun7");
    reply = {"private_key=11",
             "public_key=22",
             "endpoint=203.0.113.9:51820",
             "last_handshake_time_sec=1768478400",
             "tx_bytes=5000000000",
             "rx_bytes=92",
             "public_key=33",
             "last_handshake_time_sec=0",
             "errno=0",
             ""};
    EXPECT_THAT(
        start(onMac)->status("utun7").value().peers,
        ElementsAre(WireGuardUAPI::Peer{"203.0.113.9:51820", Date{1768478400}, 92, 5000000000}, WireGuardUAPI::Peer{}));
}

TEST_F(WireGuardDrivers, OnLinuxTheNameIsFreedBeforeItIsTakenAgain) {
    listen("nimbrel-wg");
    auto first = start(onLinux);
    auto second = start(onLinux);
    EXPECT_FALSE(first->handle()->isRunning());
    EXPECT_EQ(first->interfaceName(), std::nullopt);
    EXPECT_EQ(second->interfaceName(), "nimbrel-wg");
}

TEST(PFExitSharingNAT, KeepsItsRulesInAnAnchorUntilTheyAreReallyGone) {
    FakeMachine machine;
    PFExitSharingNAT nat(machine.commands, machine.files, "/run/nat.conf", [] {
        return std::vector<std::pair<std::string, IPv4Address>>{
            {"en0", ip("192.168.1.10")}, {"bridge100", ip("192.168.2.1")}, {"bridge0", ip("169.254.1.1")}};
    });
    EXPECT_THAT(nat.sharedNetworkAddresses(), ElementsAre(ip("192.168.2.1")));
    nat.remove();
    EXPECT_EQ(nat.apply("utun7", 1380), std::nullopt);
    EXPECT_THAT(machine.commands->takeLines(), ElementsAre("/sbin/pfctl -a com.apple/nimbrel -f /run/nat.conf"));
    EXPECT_EQ(machine.files->read("/run/nat.conf"),
              "scrub on utun7 inet proto tcp all max-mss 1380\n"
              "nat on utun7 inet from (bridge100:network) to any -> (utun7)\n");

    machine.commands->on("pfctl", CommandResult{1, "", "Device busy"});
    EXPECT_EQ(nat.apply("utun7", std::nullopt), "pfctl: Device busy");
    nat.remove();
    EXPECT_TRUE(machine.files->exists("/run/nat.conf"));

    machine.commands->on("pfctl", CommandResult{});
    nat.remove();
    EXPECT_EQ(machine.commands->takeLines().back(), "/sbin/pfctl -a com.apple/nimbrel -f /dev/null");
    EXPECT_FALSE(machine.files->exists("/run/nat.conf"));
}

} // namespace
} // namespace nimbrel::test
