/*
 * Checks the Mac services that work by running system tools, without running any. Scripted
 * commands record each command line and answer those that contain a given piece of text, with a
 * later answer taking precedence over an earlier one. The tests compare the recorded arguments and
 * then check how output, error text and status turn into results. The last test builds a whole
 * environment on a fake machine to see which services are filled in.
 */
#include <gmock/gmock.h>

#include "Platform/ExitSharingNATManaging.h"
#include "Platform/Mac/CommandRouteManager.h"
#include "Platform/Mac/MacEnvironment.h"
#include "Platform/Mac/NetworkSetupController.h"
#include "Platform/Mac/SystemNetworkProbe.h"
#include "support/ManualQueue.h"
#include "support/Platform/FakeMachine.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;

class MacCommands : public testing::Test {
protected:
    std::shared_ptr<ScriptedCommands> commands = std::make_shared<ScriptedCommands>();
    CommandRouteManager routes{commands};
    NetworkSetupController settings{commands};
};

TEST_F(MacCommands, EachKindOfRouteHasItsArguments) {
    routes.add(route("1.2.3.4", "utun3"));
    routes.add(route("10.0.0.0/8", "reject"));
    routes.remove(route("0.0.0.0/0", "192.168.1.1"));
    commands->on("-n get 8.8.8.8", CommandResult{0, "destination: default\ninterface: en0\n"});
    EXPECT_EQ(routes.lookup(ip("8.8.8.8")).value().interface, "en0");
    EXPECT_THAT(commands->takeLines(),
                ElementsAre("/sbin/route -n add -host 1.2.3.4 -interface utun3",
                            "/sbin/route -n add -net 10.0.0.0/8 127.0.0.1 -reject",
                            "/sbin/route -n delete -net 0.0.0.0/0 192.168.1.1", "/sbin/route -n get 8.8.8.8"));
}

TEST_F(MacCommands, RouteIsJudgedByItsWordsBeforeItsStatus) {
    using Result = RouteOperationResult;
    // Known words win over the status: "not in table" is notFound despite status 0, and "File
    // exists" is exists despite status 1. The match ignores case, as "An ERROR" shows. With no
    // words at all, status 2 is reported as a failure by its number.
    const std::pair<CommandResult, Result> cases[] = {
        {{0, "add net 10.0.0.0"}, Result::ok()},
        {{1, "", "add net: File exists"}, Result::exists()},
        {{0, "delete net: not in table"}, Result::notFound()},
        {{0, "", "An ERROR\n"}, Result::failed("An ERROR")},
        {{0, "Network is unreachable"}, Result::failed("Network is unreachable")},
        {{2}, Result::failed("код 2")},
    };
    for (const auto& [answer, result] : cases) {
        commands->on("route", answer);
        EXPECT_EQ(routes.add(route("10.0.0.0/8", "ppp0")), result) << answer.combined();
    }
}

TEST_F(MacCommands, ATableThatWasNotListedToItsEndIsAFailure) {
    const std::string listing = "Destination Gateway Flags Netif\n10 ppp0 US ppp0\n";
    commands->on("/usr/sbin/netstat -rn -f inet", CommandResult{0, listing});
    EXPECT_TRUE(routes.table().value().contains(route("10.0.0.0/8", "ppp0")));
    // The listing looks complete but the command timed out. Returning it as a table could make
    // routes that were cut off look deleted.
    commands->on("netstat", CommandResult{CommandResult::timedOut, listing, "no answer"});
    EXPECT_EQ(routes.table(), tl::unexpected<std::string>("no answer"));
}

TEST_F(MacCommands, PingsLeaveThroughTheirInterface) {
    SystemNetworkProbe probe(commands, homeNetwork);
    commands->on("-b en0", CommandResult{0, "64 bytes from 1.1.1.1: time=7.5 ms"});
    // Only the ping bound to en0 has a scripted reply, so the unbound one finds no time in its
    // output.
    EXPECT_EQ(probe.ping(ip("1.1.1.1"), std::nullopt), std::nullopt);
    EXPECT_EQ(probe.ping(ip("1.1.1.1"), "en0"), 7.5);
    EXPECT_TRUE(probe.pingFits(ip("1.1.1.1"), 1500, "en0", 1.5));
    // Read before takeLines, which empties the record. The limit on the command, 4.5, is longer
    // than the 1.5 that ping itself waits, so ping can finish on its own.
    EXPECT_EQ(commands->calls().back().timeout, 4.5);
    // A packet of 1500 bytes leaves 1472 for the payload after 20 for the IP header and 8 for the
    // ICMP header; -D forbids fragmenting it. The wait of 1.5 seconds becomes 1500 milliseconds.
    EXPECT_THAT(commands->takeLines(),
                ElementsAre("/sbin/ping -n -c 1 -W 2000 -t 3 1.1.1.1", "/sbin/ping -n -c 1 -W 2000 -t 3 -b en0 1.1.1.1",
                            "/sbin/ping -n -c 1 -D -s 1472 -W 1500 -b en0 1.1.1.1"));
    EXPECT_FALSE(probe.pingFits(ip("1.1.1.1"), 1500, "utun3", 1));
}

TEST_F(MacCommands, NetworkSetupGetsEachValueAsOneArgument) {
    settings.setDNSServers("USB LAN", {});
    settings.setBypassDomains("USB LAN", {"a.example", "*.a.example"});
    settings.setIPv6("USB LAN", IPv6::Off{});
    settings.setIPv6("USB LAN", IPv6::LinkLocal{});
    settings.setIPv6("USB LAN", IPv6::Manual{"fd00::2", 48});
    // Joined with a bar, because a space would hide whether "USB LAN" was split in two. An empty
    // list is sent as the word Empty, and the bar at the end of the manual line marks an empty
    // last argument.
    EXPECT_THAT(mapped(commands->calls(), [](const auto& call) { return Text::join(call.arguments, "|"); }),
                ElementsAre("-setdnsservers|USB LAN|Empty", "-setproxybypassdomains|USB LAN|a.example|*.a.example",
                            "-setv6off|USB LAN", "-setv6LinkLocal|USB LAN", "-setv6manual|USB LAN|fd00::2|48|"));
}

TEST_F(MacCommands, ASettingThatCouldNotBeReadIsNotAutomatic) {
    commands->on("-getsocksfirewallproxy", CommandResult{0, "Enabled: Yes"});
    EXPECT_EQ(settings.proxyStatus("Wi-Fi"), ProxyStatus{.socks = true});
    // Nothing is scripted for this read or the next; they give an empty list and automatic, which
    // are real values and not failures.
    EXPECT_EQ(settings.dnsServers("Wi-Fi"), std::vector<std::string>());
    EXPECT_EQ(settings.ipv6("Wi-Fi"), IPv6Setting(IPv6::Automatic{}));

    // Matches every networksetup call. Each read must now give no value, so that a caller cannot
    // save "empty" or "automatic" for a setting it never saw.
    commands->on("networksetup", CommandResult{4, "** Error: The parameters were not valid."});
    EXPECT_FALSE(settings.services());
    EXPECT_FALSE(settings.dnsServers("Wi-Fi"));
    EXPECT_FALSE(settings.ipv6("Wi-Fi"));
    EXPECT_FALSE(settings.proxyStatus("Wi-Fi"));
    EXPECT_FALSE(settings.bypassDomains("Wi-Fi"));
    EXPECT_FALSE(settings.setDNSServers("Wi-Fi", {"1.1.1.1"}));
}

TEST(MacEnvironment, DefaultsShareTheGivenServicesAndReplaceNone) {
    const ManualClock clock;
    const FakeMachine machine;
    EngineEnvironment given = machine.environment(clock);
    // The one service taken away here must be filled in, while those already given keep their
    // identity, as the pointer comparison below shows.
    given.splitDNS = nullptr;
    const EngineEnvironment whole = withMacDefaults(given);
    EXPECT_EQ(whole.processInspector, machine.processInspector);
    EXPECT_TRUE(whole.forti && whole.wireGuard);

    // The filled-in services have to work through the given files: both writes turn up in the fake
    // machine and not on the real disk.
    whole.splitDNS->apply({domain("corp.example"), {ip("10.0.0.1")}, ResolverOwner::directList()});
    EXPECT_EQ(whole.exitSharingNAT->apply("utun5", std::nullopt), std::nullopt);
    EXPECT_THAT(machine.files->writes, ElementsAre("/etc/resolver/corp.example", "/var/run/nimbrel/pf-exit-nat.conf"));
}

} // namespace
} // namespace nimbrel::test
