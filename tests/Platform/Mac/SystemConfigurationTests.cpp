/*
 * Tests how the Mac's network state and settings are read, watched and changed through the system
 * configuration, with an in-memory copy in its place. The first fixture fills the dynamic store
 * and checks which service counts as the physical network and when changes are reported. The
 * second edits service settings through the preferences and records the networksetup commands used
 * when those cannot do the job. Batches collect changes into one commit, and a manual clock or
 * queue moves time, so no test waits.
 */
#include <gmock/gmock.h>

#include "MemorySystemConfiguration.h"
#include "Platform/Mac/MacEnvironment.h"
#include "Platform/Mac/MacPowerNetworkEvents.h"
#include "Platform/Mac/SystemConfigurationNetwork.h"
#include "Platform/Mac/SystemConfigurationSettings.h"
#include "support/ManualQueue.h"
#include "support/Platform/ScriptedCommands.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Texts = std::vector<std::string>;
using Type = NetworkPreferences::ProtocolType;

class MacNetwork : public testing::Test {
protected:
    // Replaces whatever the service had under this key and returns the stored map, so a test can
    // add a router or masks in the same statement.
    auto& activate(const std::string& id, const std::string& interface, const Texts& addresses) {
        auto& values = system->store["State:/Network/Service/" + id + "/IPv4"].values;
        return values = {{"InterfaceName", interface}, {"Addresses", addresses}};
    }

    std::optional<PhysicalNetwork> physical() { return SystemConfigurationNetwork::physicalNetwork(*system); }

    std::shared_ptr<MemorySystemConfiguration> system = std::make_shared<MemorySystemConfiguration>();
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
};

TEST_F(MacNetwork, ThePhysicalNetworkIsTheFirstInOrderWithARouter) {
    system->store["Setup:/Network/Global/IPv4"].values["ServiceOrder"] =
        Texts{"down", "vpn", "unassigned", "z-cable", "wifi"};
    activate("vpn", "utun2", {"10.8.0.2"})["Router"] = "10.8.0.1";
    activate("unassigned", "en3", {"169.254.3.3", "0.0.0.0"})["Router"] = "10.3.0.1";
    // Nothing qualifies yet: "down" has no state, "vpn" runs over a tunnel interface, "unassigned"
    // has only a link-local and a zero address, and the last two are not active.
    EXPECT_EQ(physical(), std::nullopt);

    activate("wifi", "en0", {"10.0.0.2"});
    activate("z-cable", "en1", {"10.1.0.2"});
    // With no router anywhere, the service order decides, so z-cable beats wifi. Its missing name
    // falls back to the interface, and its missing mask to 32.
    EXPECT_EQ(physical(), (PhysicalNetwork{"z-cable", "en1", "en1", ip("10.1.0.2"), {ip("10.1.0.2"), 32}}));

    // Each turn adds a stronger candidate and keeps the earlier ones. A router puts unlisted-b
    // ahead of the listed z-cable, unlisted-a then wins by name, and wifi wins as the one that is
    // both listed and has a router.
    for (auto id : {"unlisted-b", "unlisted-a", "wifi"}) {
        activate(id, "en0", {"10.0.0.2"})["Router"] = "10.0.0.1";
        EXPECT_EQ(physical().value().serviceID, id);
    }
    system->failingStep = "open";
    EXPECT_EQ(physical(), std::nullopt);
}

TEST_F(MacNetwork, AServiceIsReadFromItsStateAndItsSetup) {
    activate("A", "en0", {"169.254.1.1", "10.0.0.2"})["SubnetMasks"] = Texts{"255.255.0.0", "255.255.255.0"};
    // A number is no usable name, so the one stored under the interface is taken.
    system->store["Setup:/Network/Service/A"].values["UserDefinedName"] = 7;
    system->store["Setup:/Network/Service/A/Interface"].values["UserDefinedName"] = "Wi-Fi";
    system->store["State:/Network/Service/A/DNS"].values["ServerAddresses"] = Texts{"10.0.0.1"};
    // A manual list with only an IPv6 server yields nothing usable, so the servers from the state
    // apply. The reference stays bound to the stored value for the change below.
    auto& manual = system->store["Setup:/Network/Service/A/DNS"].values["ServerAddresses"] = Texts{"fd00::1"};
    PhysicalNetwork expected{"A", "Wi-Fi",          "en0",           ip("10.0.0.2"), {ip("10.0.0.2"), 24},
                             {},  {ip("10.0.0.1")}, {ip("10.0.0.1")}};
    EXPECT_EQ(physical(), expected);

    manual = Texts{"fd00::1", "9.9.9.9"};
    // Once the manual list has an IPv4 server it takes over, and the IPv6 one is dropped.
    // Everything else that was read stays as it was.
    expected.dnsServers = {ip("9.9.9.9")};
    EXPECT_EQ(physical(), expected);
    EXPECT_EQ(makeMacEnvironment(system, nullptr, *queue).network->physicalNetwork(), expected);
}

TEST_F(MacNetwork, ABurstOfChangesIsReportedOnceToTheLatestListener) {
    MacPowerNetworkEvents events(system, queue, queue->clock);
    int changes = 0;
    // The second start replaces this listener, which fails the test if it is ever called.
    events.start({}, [] { ADD_FAILURE(); });
    events.start({}, [&] { ++changes; });
    // Each change restarts the wait. The last one is followed by 0.75 seconds here and 0.25 below,
    // so the report comes after one full quiet second.
    for (int count = 0; count < 10; ++count) {
        system->notify("State:/Network/Service/A/DNS");
        queue->advance(0.75);
    }
    EXPECT_EQ(changes, 0);
    queue->advance(0.25);
    EXPECT_EQ(changes, 1);

    // Two seconds apart, these would give two reports if both counted. The total rises only from 1
    // to 2, so one of the keys is ignored.
    for (auto key : {"State:/Network/Service/A/IPv6", "State:/Network/Global/Proxies"}) {
        system->notify(key);
        queue->advance(2);
    }
    EXPECT_EQ(changes, 2);
}

class MacSettings : public testing::Test {
protected:
    // The device en0 is called Wi-Fi in the preferences but AirPort in the listing, which the
    // lookup by device depends on. Only an IPv6 protocol is stored at first.
    MacSettings() {
        system->services = {{"A", "Wi-Fi", "en0", {{Type::ipv6, {true, {{{"ConfigMethod", "Automatic"}}}}}}}};
        commands->on("-listnetworkserviceorder",
                     CommandResult{0, "(1) AirPort\n(Hardware Port: Wi-Fi, Device: en0)\n"});
    }

    // Creates the protocol if the service has none. Take the reference anew after a commit, which
    // assigns the whole list of services.
    NetworkPreferences::Protocol& stored(Type type) { return system->services[0].protocols[type]; }

    /// The networksetup options used since the last time.
    Texts fallbacks() {
        // The option is the second word: "networksetup -getinfo Wi-Fi" gives "-getinfo".
        return mapped(commands->takeLines(), [](const std::string& line) { return Text::split(line, ' ')[1]; });
    }

    ManualClock clock;
    std::shared_ptr<MemorySystemConfiguration> system = std::make_shared<MemorySystemConfiguration>();
    std::shared_ptr<ScriptedCommands> commands = std::make_shared<ScriptedCommands>();
    // Must stay last, as it is built from the three members above.
    SystemConfigurationSettings settings{commands, system, clock};
};

TEST_F(MacSettings, ListsAreEditedInPlace) {
    stored(Type::proxies).configuration.values = {{"SOCKSEnable", 1}, {"HTTPEnable", 0}};
    EXPECT_TRUE(settings.setDNSServers("Wi-Fi", {"127.0.0.1"}));
    EXPECT_TRUE(settings.setBypassDomains("Wi-Fi", {"a.example"}));
    EXPECT_EQ(settings.dnsServers("Wi-Fi"), Texts{"127.0.0.1"});
    EXPECT_EQ(settings.bypassDomains("Wi-Fi"), Texts{"a.example"});
    // SOCKS is still on after the bypass list was written, so the other keys of the same protocol
    // survived the edit.
    EXPECT_EQ(settings.proxyStatus("Wi-Fi"), ProxyStatus{.socks = true});

    EXPECT_TRUE(settings.setDNSServers("Wi-Fi", {}));
    // Clearing the servers removes the key instead of storing an empty list.
    EXPECT_THAT(stored(Type::dns).configuration.values, IsEmpty());
    EXPECT_THAT(fallbacks(), IsEmpty());
}

TEST_F(MacSettings, WhatThePreferencesCannotDoGoesToNetworkSetup) {
    settings.setIPv6("Wi-Fi", IPv6::Off{});
    EXPECT_EQ(settings.ipv6("Wi-Fi"), IPv6Setting(IPv6::Off{}));
    settings.setIPv6("Wi-Fi", IPv6::Automatic{});
    EXPECT_EQ(settings.ipv6("Wi-Fi"), IPv6Setting(IPv6::Automatic{}));
    EXPECT_THAT(fallbacks(), IsEmpty());

    // A manual configuration is not handled through the preferences, so both the read and the
    // change below go to the command.
    stored(Type::ipv6).configuration.values["ConfigMethod"] = "Manual";
    settings.ipv6("Wi-Fi");
    settings.setIPv6("Wi-Fi", IPv6::Automatic{});
    // This service has no proxies protocol to edit, unlike in the test above, so this one goes to
    // the command too.
    settings.setBypassDomains("Wi-Fi", {"a.example"});
    EXPECT_THAT(fallbacks(), ElementsAre("-getinfo", "-setv6automatic", "-setproxybypassdomains"));

    // Whichever step fails, the command is run once and the call still succeeds. When commit or
    // apply fails the lock is already held, so it has to be released on those paths as well.
    for (auto step : {"open", "lock", "commit", "apply"}) {
        system->failingStep = step;
        EXPECT_TRUE(settings.setDNSServers("Wi-Fi", {"1.1.1.1"}));
        EXPECT_THAT(fallbacks(), ElementsAre("-setdnsservers")) << step;
        EXPECT_FALSE(system->isLocked) << step;
    }
}

TEST_F(MacSettings, AnUnknownNameIsFoundByItsDeviceUnlessThatIsShared) {
    // The preferences have no AirPort. The listing gives its device, en0, and the only service
    // there is Wi-Fi.
    settings.setDNSServers("AirPort", {"1.1.1.1"});
    EXPECT_EQ(settings.dnsServers("Wi-Fi"), Texts{"1.1.1.1"});
    // Now en0 belongs to two services and no longer picks one, so the name goes to networksetup as
    // it is. The listing appears once below although both calls needed it, because the first
    // result was kept.
    system->services.push_back({"B", "Wi-Fi 2", "en0"});
    settings.setDNSServers("AirPort", {});
    EXPECT_THAT(fallbacks(), ElementsAre("-listnetworkserviceorder", "-setdnsservers"));
}

TEST_F(MacSettings, OnlyAListingThatSucceededIsKeptForThreeSeconds) {
    EXPECT_THAT(settings.services().value(), ElementsAre(NetworkServiceInfo{"AirPort", "en0", true, true}));
    commands->on("-list", CommandResult{1});
    clock.advance(2.5);
    // At 2.5 seconds the kept listing hides the new failure; at 3 it has expired and the failure
    // shows.
    EXPECT_TRUE(settings.services());
    clock.advance(0.5);
    EXPECT_FALSE(settings.services());
    commands->on("-list", CommandResult{0});
    // The clock has not moved since the failure, so a kept failure would still be returned here.
    EXPECT_THAT(settings.services().value(), IsEmpty());
}

TEST_F(MacSettings, ABatchSeesItsOwnChangesAndCommitsOnce) {
    // An empty batch must not commit: the count below is 1 after the next batch.
    EXPECT_THAT(settings.batch([] {}), IsEmpty());
    const auto lost = settings.batch([&] {
        settings.setIPv6("Wi-Fi", IPv6::Off{});
        // The inner batch joins the outer one. Had it committed on its own, the count would no
        // longer be 0 below.
        settings.batch([&] { settings.setDNSServers("Wi-Fi", {"127.0.0.1"}); });
        EXPECT_EQ(settings.ipv6("Wi-Fi"), IPv6Setting(IPv6::Off{}));
        EXPECT_EQ(system->commitCount, 0);
    });
    EXPECT_THAT(lost, IsEmpty());
    EXPECT_EQ(system->commitCount, 1);
    EXPECT_EQ(settings.dnsServers("Wi-Fi"), Texts{"127.0.0.1"});
}

TEST_F(MacSettings, ABatchThatCannotCommitIsReplayedAndReportsWhatIsLost) {
    const auto whileSomeoneElseCommits = [&] {
        EXPECT_TRUE(settings.setDNSServers("Wi-Fi", {"9.9.9.9"}));
        EXPECT_TRUE(settings.setIPv6("Wi-Fi", IPv6::Off{}));
        // Moves the count after the batch's preferences were opened, so its commit is refused. The
        // setters have already returned true by then, which is why losses are reported by the
        // batch.
        ++system->commitCount;
    };
    EXPECT_THAT(settings.batch(whileSomeoneElseCommits), IsEmpty());
    EXPECT_EQ(settings.dnsServers("Wi-Fi"), Texts{"9.9.9.9"});
    // The replay went through the preferences again, without any command.
    EXPECT_THAT(fallbacks(), IsEmpty());

    // Now the replay cannot commit either and both changes go to networksetup. The DNS command
    // fails and is reported as lost, while IPv6 succeeds and is not.
    system->failingStep = "commit";
    commands->on("-setdnsservers", CommandResult{1});
    EXPECT_THAT(settings.batch(whileSomeoneElseCommits),
                ElementsAre(SettingChange{"Wi-Fi", SettingChange::Setting::dnsServers}));
    EXPECT_THAT(fallbacks(), ElementsAre("-setdnsservers", "-setv6off"));
}

TEST_F(MacSettings, OnlyAManualProxyCountsAsInForce) {
    commands->on("/usr/sbin/scutil --proxy", CommandResult{0, "HTTPSEnable : 1"});
    EXPECT_TRUE(settings.proxyBypass()->effectiveProxyEnabled());
    // Until now the system gave no proxies and the output of scutil decided. Its own answer takes
    // precedence, and automatic configuration alone does not count.
    system->proxies = Properties{{{"ProxyAutoConfigEnable", 1}}};
    EXPECT_FALSE(settings.proxyBypass()->effectiveProxyEnabled());
}

} // namespace
} // namespace nimbrel::test
