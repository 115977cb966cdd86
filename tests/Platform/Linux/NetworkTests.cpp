/*
 * Changes the lab's links, routes, rules, packet filter and sockets with the usual tools, as
 * another program would, and checks what the Linux implementations behind `machine` report, undo
 * or put back. The listener tests start the events first, act, and then wait for what the
 * callbacks have counted or merged; atomics and a locked box carry that to the test. Where a test
 * restarts the environment, the new one has to finish the work from what the disk and the kernel
 * still hold. The connection tests open real sockets to the machine itself and look for the error
 * that a closed one is left with.
 */
#include <linux/capability.h>
#include <sys/syscall.h>

#include <thread>

#include "Base/LockedBox.h"
#include "Platform/ExitSharingNATManaging.h"
#include "Platform/Linux/HoldServer.h"
#include "Platform/Linux/LinuxNetworkEvents.h"
#include "Platform/Linux/LinuxTest.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/PlaceholderLink.h"
#include "Platform/Linux/SocketDiagConnectionReset.h"
#include "Platform/SSConnectionReset.h"
#include "Platform/Sockets.h"
#include "Platform/SystemResolver.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

using LinuxNetwork = LinuxTest;

// Three default routes compete. The tunnel's has no metric and so wins for the kernel, but it is
// no physical link; of the other two, eth0's metric of 10 beats 20.
TEST_F(LinuxNetwork, ThePhysicalNetworkIsThatOfTheBestPhysicalDefaultRoute) {
    addSecondLink("anyname");
    shell(
        "ip tuntap add tun0 mode tun; ip link set tun0 up; ip route del default; ip route add default dev tun0\n"
        "ip address add 45.5.0.2/24 dev anyname; ip route add default via 45.5.0.1 metric 20\n"
        "ip route add default via 192.168.77.1 metric 10\n"
        "printf 'nameserver 127.0.0.1\\nnameserver ::1\\nnameserver 192.168.77.1\\n' >/etc/resolv.conf");
    // The two loopback servers of resolv.conf are left out, so one of the three remains.
    std::vector dns{ip("192.168.77.1")};
    EXPECT_EQ(
        machine.network->physicalNetwork(),
        (PhysicalNetwork{"eth0", "eth0", "eth0", ip("192.168.77.2"), {ip("192.168.77.2"), 24}, dns[0], dns, dns}));

    // Taking down the far end of the pair costs eth0 its carrier, while the link and its address
    // stay. The next best route, with metric 20, takes over.
    shell("ip -n world link set eth0 down");
    EXPECT_EQ(machine.network->physicalNetwork().value().subnet, (IPv4Subnet{ip("45.5.0.2"), 24}));
    // The kernel drops the route along with its link, and eth0 is still without a carrier, so no
    // network is left.
    shell("ip link del anyname");
    EXPECT_EQ(machine.network->physicalNetwork(), std::nullopt);

    // Being physical does not depend on a carrier: eth0 has none now. The others fail for being a
    // tunnel, the loopback, and a link that no longer exists.
    EXPECT_TRUE(machine.network->isPhysicalInterface("eth0"));
    for (auto name : {"tun0", "lo", "anyname"}) EXPECT_FALSE(machine.network->isPhysicalInterface(name)) << name;
}

TEST_F(LinuxNetwork, PingsThroughTheInterfaceAndFindsWhatFits) {
    NetworkProbing& network = *machine.network;
    addSecondLink("narrow");
    shell("ip link set narrow mtu 1300; ip route add default via 10.99.0.1 metric 9");
    EXPECT_GT(network.ping(ip("45.0.0.80"), std::nullopt).value(), 0);
    EXPECT_TRUE(network.pingFits(ip("45.0.0.80"), 1500, "eth0", 5));
    // The size is that of the whole packet: with an MTU of 1,300, 1,299 bytes pass and 1,301 do
    // not.
    EXPECT_TRUE(network.pingFits(ip("45.0.0.80"), 1299, "narrow", 5));
    EXPECT_FALSE(network.pingFits(ip("45.0.0.80"), 1301, "narrow", 5));
    // Less than the headers alone, 20 bytes for IPv4 and 8 for ICMP, so the payload cannot simply
    // be the size minus 28.
    EXPECT_TRUE(network.pingFits(ip("45.0.0.80"), 20, "narrow", 5));

    shell("ip -n world link set eth0 mtu 1200");
    // Here the near link would still take 1,400 bytes, but the far end would not: the missing
    // answer decides, after 0.2 seconds. The next line has a host that does not answer at any
    // size.
    EXPECT_FALSE(network.pingFits(ip("45.0.0.80"), 1400, "eth0", 0.2));
    EXPECT_FALSE(network.pingFits(ip("46.0.0.1"), 100, "eth0", 0.2));
    EXPECT_EQ(network.ping(ip("45.0.0.80"), "gone0"), std::nullopt);
}

// The blackhole drops packets in silence, so neither call gets a refusal and only its own time
// limit can end it.
TEST_F(LinuxNetwork, GivesUpOnAHostThatNeverAnswers) {
    shell("ip -n world route add blackhole 45.0.0.99 table local; echo 'nameserver 45.0.0.99' >/etc/resolv.conf");
    shell("ip netns exec world sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'"); // or it would say that it is no router
    EXPECT_EQ(Sockets::tcpConnect(ip("45.0.0.99"), 7, 0.05, "eth0").error(), (Sockets::Failure{"timeout", ETIMEDOUT}));
    // Empty for want of any answer from the server.
    EXPECT_EQ(SystemResolver::resolves("silent.example", 0.05), std::nullopt);
}

TEST_F(LinuxNetwork, ReportsEachBurstOfChangesOnceAndNotItsOwnRoutes) {
    constexpr Seconds quiet = 0.4;
    machine.settings->setIPv6("eth0", IPv6::Off{}); // its link-local address would settle in the middle of the test
    shell("start-resolved; ip tuntap add tun0 mode tun");
    std::atomic<int> changes = 0;
    LinuxNetworkEvents events(quiet);
    events.start([] {}, [&] { ++changes; });

    std::vector<RouteSpec> routes;
    for (std::uint32_t index = 0; index < 5000; ++index) {
        routes.push_back({IPv4Network::host(IPv4Address(ip("45.1.0.0").value + index)), RouteSpec::Reject{}});
    }
    machine.routes->addBatch(routes);
    machine.routes->deleteBatch(routes);
    // Merely reading the network must not count as a change either, nor must an unrelated file
    // beside resolv.conf.
    machine.network->physicalNetwork();
    shell("touch /etc/unrelated");
    // Twice the quiet time, as a report comes only once a burst has been over for that long.
    EXPECT_FALSE(eventually([&] { return changes > 0; }, 2 * quiet));

    // Each entry is one deed of another program, some with several changes in it: the first adds
    // five addresses, and the resolv.conf one deletes and writes.
    for (auto burst :
         {"printf 'address add 45.5.0.%d dev eth0\\n' 1 2 3 4 5 | ip -batch -", "ip link set tun0 mtu 1300",
          "ip route add default via 192.168.77.1 metric 9", "resolvectl dns eth0 45.0.1.53",
          "rm /etc/resolv.conf; echo 'nameserver 45.0.1.53' >/etc/resolv.conf",
          "echo 'nameserver 45.0.2.53' >/etc/resolv.conf"}) {
        shell(burst);
        EXPECT_TRUE(eventually([&] { return changes > 0; })) << burst;
        // Read and zeroed in one step, so a report that comes later counts against the next deed
        // and is not lost.
        EXPECT_EQ(changes.exchange(0), 1) << burst;
    }
}

/// What the lost-routes listener told, merged.
class HeardLosses {
public:
    // The function keeps a pointer to this object, which therefore has to be declared before the
    // events that call it, and so outlive them.
    PowerNetworkEvents::LossReport report() {
        return [this](RouteLosses losses) {
            // Merged before the count goes up: whoever sees the count finds the losses in the box.
            heard.withLock([&](RouteLosses& all) { all.merge(losses); });
            ++reports;
        };
    }

    /// What came within `wait`.
    RouteLosses take(Seconds wait = 0.5) {
        (void)eventually([&] { return reports > 0; }, wait);
        // Zeroed before the box is emptied, so that a report landing in between still leaves its
        // count for the next call.
        reports = 0;
        return heard.take();
    }

    std::atomic<int> reports = 0;

private:
    LockedBox<RouteLosses> heard;
};

TEST_F(LinuxNetwork, ReportsAtOnceWhatAnotherProgramDidToRoutesAndNeverOurOwnChanges) {
    std::atomic<int> changes = 0;
    HeardLosses losses;
    // With a quiet time of 60 seconds no report of a burst falls due during the test, so what is
    // heard was told at once.
    LinuxNetworkEvents events(60);
    events.reportLostRoutes(losses.report());
    events.start([] {}, [&] { ++changes; });

    std::vector<RouteSpec> ours;
    for (std::uint32_t index = 0; index < 3000; ++index) {
        ours.push_back({IPv4Network::host(IPv4Address(ip("45.1.0.0").value + index)), RouteSpec::Reject{}});
    }
    // Two routes to the same destination, which the replacement below takes together, as the table
    // lists them.
    ours.push_back({net("45.2.0.0/16"), RouteSpec::Interface{"eth0"}});
    ours.push_back({net("45.2.0.0/16"), RouteSpec::Standby{}});
    machine.routes->addBatch(ours);
    machine.routes->deleteBatch({ours.begin(), ours.begin() + 1000});
    machine.routes->replace({net("45.2.0.0/16"), RouteSpec::Reject{}},
                            machine.routes->table()->entries(net("45.2.0.0/16")));
    shell("ip route add 45.3.0.0/16 dev eth0; ip route del 45.3.0.0/16");
    EXPECT_EQ(losses.take(), RouteLosses()) << "our own changes, and another's addition and deletion of its own";

    // A command of another program, and exactly what has to be told of it, with nothing besides.
    struct Case {
        const char* deed;
        RouteLosses told;
    };
    for (const auto& [deed, told] : std::to_array<Case>({
             {"ip route del 45.1.3.232", {.deleted = {net("45.1.3.232/32")}}},
             {"ip route del 45.2.0.0/16 metric 4077", {.deleted = {net("45.2.0.0/16")}}},
             {"ip route replace 45.2.0.0/16 via 192.168.77.1", {.replaced = {net("45.2.0.0/16")}}},
             // A network manager renewing its lease: the engine finds none of its destinations among ours.
             {"ip route replace default via 192.168.77.1 proto dhcp mtu 1400", {.replaced = {net("0.0.0.0/0")}}},
         })) {
        shell(deed);
        EXPECT_EQ(losses.take(), told) << deed;
    }
    shell("ip route flush proto 78");
    // The kernel may tell of 2001 deletions in more than one burst, and notices lost are told as such.
    RouteLosses flushed;
    (void)eventually([&] {
        // Collected in slices of 0.1 seconds. The wait is over when the list holds
        // `destinationsKept` destinations, not all 2,001, or when the overrun is flagged.
        flushed.merge(losses.take(0.1));
        return flushed.deleted.size() == RouteLosses::destinationsKept || flushed.overrun;
    });
    EXPECT_TRUE(flushed.deleted.size() == RouteLosses::destinationsKept || flushed.overrun)
        << flushed.deleted.size() << " of 2001 routes";
    EXPECT_EQ(changes, 0) << "nothing waits for the end of a burst";
}

TEST_F(LinuxNetwork, RulesAndTablesOfOursThatAnotherProgramDeletesAreBackAtOnceAndTold) {
    HeardLosses losses;
    // Given the fence, the listener can put back what is missing as well as tell of it.
    LinuxNetworkEvents events(60, machine.fence);
    events.reportLostRoutes(losses.report());
    events.start([] {}, [] {});
    PlaceholderLink hold("nimbrel-hold");
    HoldServer holdServer("nimbrel-hold", hold.descriptor());
    machine.routes->addBatch(
        {{net("45.2.0.0/16"), RouteSpec::Standby{}}, {IPv4Network::lowerHalf, RouteSpec::Standby{}}});
    // Three counts, one to a line: our routes in tables 78 and 79, our rules, and the hold's route
    // to 192.0.0.53.
    auto fence = [] {
        return shell(
            "ip route show table all proto 78 | grep -c 'table 7[89]' || true; ip rule | grep -c 'proto 78' || true; "
            "ip route show proto 78 | grep -c '192.0.0.53 dev nimbrel-hold' || true");
    };
    const std::string whole = fence();
    // The four rules of the tables and the two of the exit's own packets.
    ASSERT_EQ(whole, "2\n6\n1");

    // From a single rule up to all rules and routes at once. Each round starts from a whole fence,
    // as the one before waited for it.
    for (const char* deed : {"ip rule del pref 32763", "ip route del 192.0.0.53", "ip route flush table 78",
                             "ip route flush table 79; ip route flush table 78; "
                             "for pref in 32760 32761 32762 32763 32764 32765; do ip rule del pref $pref; done",
                             "ip route flush proto 78; ip route flush table all proto 78"}) {
        shell(deed);
        // Another program's deletions may come in more than one burst.
        EXPECT_TRUE(eventually([&] { return fence() == whole; }, 0.5)) << deed;
        // The first call returns with the first report; the second gives a late burst 0.05 seconds
        // more, which would otherwise be taken for the next deed's.
        RouteLosses told = losses.take();
        told.merge(losses.take(0.05));
        EXPECT_THAT(told.fence.putBack, Not(testing::IsEmpty())) << deed;
        EXPECT_THAT(told.fence.notPutBack, testing::IsEmpty()) << deed;
    }
    // With its last routes gone, the fence goes too, and the listener must not mistake that for
    // another program's doing.
    machine.routes->deleteBatch(
        {{net("45.2.0.0/16"), RouteSpec::Standby{}}, {IPv4Network::lowerHalf, RouteSpec::Standby{}}});
    EXPECT_EQ(fence(), "0\n0\n1") << "the hold's route is the hold's";
}

TEST_F(LinuxNetwork, ReportsAtOnceAChangeOfThePacketFilter) {
    // Made before the listener starts, so that the flush has something to remove and the making is
    // not itself reported.
    shell("nft add table ip theirs");
    HeardLosses losses;
    LinuxNetworkEvents events(60);
    events.reportLostRoutes(losses.report());
    events.start([] {}, [] {});
    EXPECT_FALSE(losses.take(0.1).packetFilterChanged);
    shell("nft flush ruleset");
    EXPECT_TRUE(losses.take().packetFilterChanged);
}

TEST_F(LinuxNetwork, ReportsAtOnceWhenATunnelsLinkIsTakenDownAndForNothingElseALinkDoes) {
    HeardLosses losses;
    LinuxNetworkEvents events(60);
    events.reportLostRoutes(losses.report());
    events.start([] {}, [] {});

    // tun9 stays up through a change of its MTU, veth9 goes down but is no tunnel, and tun8
    // vanishes while up, as when the program behind it exits. None of these is a tunnel taken
    // down.
    shell(
        "ip tuntap add dev tun9 mode tun; ip link set tun9 up; ip link add veth9 type veth peer name veth9b\n"
        "ip link set veth9 up; ip link set veth9 down; ip link set tun9 mtu 1300\n"
        "ip tuntap add dev tun8 mode tun; ip link set tun8 up; ip link del tun8");
    EXPECT_FALSE(losses.take().linkDown) << "made, brought up, changed, gone as with its program, or not a tunnel";

    shell("ip link set tun9 down");
    // Compared as a whole, so routes or a packet filter change told beside it would fail.
    EXPECT_EQ(losses.take(), RouteLosses{.linkDown = true});
    shell("ip link set tun9 mtu 1280; ip link del tun9");
    EXPECT_FALSE(losses.take().linkDown) << "already down";
}

TEST_F(LinuxNetwork, IPv6ComesBackWithItsAddressesAndRoutesEvenAfterACrash) {
    // The default route goes through fd00:99::1, which is reachable only by the route before it. A
    // restore has to add them in that order, or the kernel refuses the default.
    shell(
        "ip address add fd00:77::2/64 dev eth0; ip address add fd00:78::2/80 dev eth0\n"
        "ip route add fd00:99::1 dev eth0; ip -6 route add default via fd00:99::1 metric 7");
    // Sorted, as the routes may come back in another order than they were made in.
    auto state = [] { return shell("ip -6 -brief address show eth0; ip -6 route | sort"); };
    std::string before = state();
    EXPECT_EQ(machine.settings->ipv6("eth0"), IPv6Setting(IPv6::Automatic{}));

    ASSERT_TRUE(machine.settings->setIPv6("eth0", IPv6::Off{}));
    EXPECT_EQ(machine.settings->ipv6("eth0"), IPv6Setting(IPv6::Off{}));
    EXPECT_EQ(shell("ip -6 address show eth0; ip -6 route show dev eth0"), "");
    // Another program turns IPv6 on again, now without the addresses and routes added above. The
    // second Off must not record this poorer state over the first one, or the restore would bring
    // back too little.
    shell("echo 0 >/proc/sys/net/ipv6/conf/eth0/disable_ipv6");
    ASSERT_TRUE(machine.settings->setIPv6("eth0", IPv6::Off{}));

    // The record is another program's word to whoever undoes it: a route of another link that it names stays out.
    NetlinkMessage foreign(RTM_NEWROUTE, 0,
                           rtmsg{.rtm_family = AF_INET6,
                                 .rtm_table = RT_TABLE_MAIN,
                                 .rtm_protocol = RTPROT_STATIC,
                                 .rtm_scope = RT_SCOPE_UNIVERSE,
                                 .rtm_type = RTN_UNICAST});
    // Index 1 is the loopback, not eth0, whose record this goes into.
    foreign.put(RTA_OIF, 1);
    std::string record = *machine.files->read("/run/nimbrel/ipv6-eth0.json");
    // 12 is the length of the text searched for, so the message lands right behind the bracket as
    // the first of the list; the comma parts it from the next.
    record.insert(record.find("\"messages\":[") + 12, "\"" + hexEncoded(foreign.bytes()) + "\",");
    machine.files->write("/run/nimbrel/ipv6-eth0.json", record, 0600);

    // The new environment has only the record under /run/nimbrel to go by.
    crashAndRestart();
    EXPECT_TRUE(machine.settings->setIPv6("eth0", IPv6::Automatic{}));
    EXPECT_EQ(state(), before);
    // The record goes once it has served; left behind, it would be taken for a state still to be
    // restored.
    EXPECT_EQ(shell("ls /run/nimbrel"), "");

    EXPECT_EQ(machine.settings->ipv6("gone0"), std::nullopt);
    // The kernel has an entry of this name beside those of the links, and it stands for every one
    // of them, so it must not pass for an interface.
    EXPECT_FALSE(machine.settings->setIPv6("all", IPv6::Off{}));
}

TEST_F(LinuxNetwork, IPv6StaysOnWhenItsBackupCannotBeWritten) {
    // A plain file where the folder of the records has to be, so no record can be written. IPv6
    // must then stay as it is, as nothing could bring it back.
    shell("touch /run/nimbrel");
    EXPECT_FALSE(machine.settings->setIPv6("eth0", IPv6::Off{}));
    EXPECT_EQ(machine.settings->ipv6("eth0"), IPv6Setting(IPv6::Automatic{}));
}

TEST_F(LinuxNetwork, TellsTheBridgesOfGuestsFromTheWayOut) {
    addSecondLink("guest0");
    // `guests` has a port and addresses but no route out, while `lan` carries a default route.
    // That route, not the kind of link, makes `lan` a way out.
    shell(
        "ip link add guests type bridge; ip link set guest0 master guests; ip link set guests up\n"
        "ip address add 172.17.0.1/16 dev guests; ip address add 45.5.0.1/24 dev guests\n"
        "ip link add lan type bridge; ip link set lan up; ip address add 192.168.5.2/24 dev lan\n"
        "ip route add default via 192.168.5.1 metric 9");
    std::vector<std::string> physical;
    // The list is held by the loop itself, so the references into it stay valid for every round.
    for (auto services = machine.settings->services().value(); const auto& service : services) {
        if (service.enabled && service.isPhysical) physical.push_back(service.name);
    }
    EXPECT_THAT(physical, ElementsAre("eth0", "lan"));
    EXPECT_THAT(machine.exitSharingNAT->sharedNetworkAddresses(), ElementsAre(ip("172.17.0.1")));
}

TEST_F(LinuxNetwork, SharingRulesReplaceOneAnotherAndLeaveOtherTablesAlone) {
    shell("nft add table ip theirs");
    std::string before = shell("nft list ruleset");
    shell("ip link add guests up type bridge; ip address add 172.17.0.1/16 dev guests");
    // An empty result is success; otherwise it holds the text of the failure. The second call has
    // to replace the first one's rules, so `old0` may not be found afterwards.
    EXPECT_EQ(machine.exitSharingNAT->apply("old0", std::nullopt), std::nullopt);
    EXPECT_EQ(machine.exitSharingNAT->apply("nimbrel-wg", 1340), std::nullopt);
    auto masquerades = [](const char* bridge, const char* network) {
        return HasSubstr(fmt::format("iifname \"{}\" ip saddr {} oifname \"nimbrel-wg\" masquerade", bridge, network));
    };
    EXPECT_THAT(shell("nft list table ip nimbrel"), AllOf(masquerades("guests", "172.17.0.0/16"),
                                                          HasSubstr("maxseg size set 1340"), Not(HasSubstr("old0"))));
    // Only the shared networks leave under the exit's address, and a bridge that comes later is one of them.
    EXPECT_THAT(shell("nft list chain ip nimbrel postrouting"), Not(HasSubstr("eth0")));
    shell("ip link add vms up type bridge; ip address add 10.77.0.1/24 dev vms");
    // Called for its effect: asking for the shared networks also brings the rules in line with the
    // bridges of the moment.
    machine.exitSharingNAT->sharedNetworkAddresses();
    EXPECT_THAT(shell("nft list table ip nimbrel"),
                AllOf(masquerades("guests", "172.17.0.0/16"), masquerades("vms", "10.77.0.0/24")));
    // The quote in this name would end the string in the rule and let the rest be read as
    // commands, so it has to come back as a failure.
    EXPECT_TRUE(machine.exitSharingNAT->apply("x\" accept; flush ruleset; #", 1340));
    // 26 characters, where a link's name has at most 15: nft's own complaint is passed on.
    EXPECT_THAT(machine.exitSharingNAT->apply("a-name-too-long-for-a-link", 1340).value(), HasSubstr("nft: "));

    // The new environment has applied nothing itself, yet has to remove the table that the former
    // one left in the kernel, and only that table.
    crashAndRestart();
    machine.exitSharingNAT->remove();
    EXPECT_EQ(shell("nft list ruleset"), before);
}

TEST_F(LinuxNetwork, WithoutGuestsNoSharingRulesAreMadeAndTheyComeAndGoWithABridge) {
    std::string before = shell("nft list ruleset");
    // Success without a rule made: there is no bridge to share with yet. The name and the segment
    // size are remembered, and the rules made for the later bridge carry the same 1340.
    EXPECT_EQ(machine.exitSharingNAT->apply("nimbrel-wg", 1340), std::nullopt);
    EXPECT_EQ(shell("nft list ruleset"), before);
    EXPECT_TRUE(machine.exitSharingNAT->stillApplied());

    shell("ip link add guests up type bridge; ip address add 172.17.0.1/16 dev guests");
    machine.exitSharingNAT->sharedNetworkAddresses();
    EXPECT_THAT(shell("nft list table ip nimbrel"), HasSubstr("maxseg size set 1340"));
    shell("ip link delete guests");
    // With the last bridge gone, the whole table goes too, not just its rules.
    machine.exitSharingNAT->sharedNetworkAddresses();
    EXPECT_EQ(shell("nft list ruleset"), before);
    EXPECT_TRUE(machine.exitSharingNAT->stillApplied());
}

TEST_F(LinuxNetwork, SharingRulesThatAnotherProgramRemovedAreNoLongerApplied) {
    EXPECT_TRUE(machine.exitSharingNAT->stillApplied()) << "none were applied";
    shell("ip link add guests up type bridge; ip address add 172.17.0.1/16 dev guests");
    // Not only the whole table counts: emptying either chain leaves the table in place, and the
    // rules are still no longer applied.
    for (auto removal :
         {"nft flush ruleset", "nft flush chain ip nimbrel postrouting", "nft flush chain ip nimbrel forward"}) {
        EXPECT_EQ(machine.exitSharingNAT->apply("nimbrel-wg", 1340), std::nullopt);
        EXPECT_TRUE(machine.exitSharingNAT->stillApplied());
        shell(removal);
        EXPECT_FALSE(machine.exitSharingNAT->stillApplied()) << removal;
    }
    // After our own removal no rules are expected, so their absence is no loss.
    machine.exitSharingNAT->remove();
    EXPECT_TRUE(machine.exitSharingNAT->stillApplied());
}

class LinuxConnections : public LinuxTest {
protected:
    LinuxConnections() {
        sockaddr_in place = Sockets::socketAddress(IPv4Address(), port);
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&place), sizeof place), 0);
        EXPECT_EQ(::listen(listener.get(), 16), 0);
    }

    /// To the machine itself, so from 127.0.0.1 when the address is a loopback one.
    static FileDescriptor connect(std::string_view address, int type = SOCK_STREAM) {
        // For a datagram socket `connect` sends nothing; it fixes the peer and the source address,
        // by which the kernel can then find the socket.
        FileDescriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        sockaddr_in peer = Sockets::socketAddress(ip(address), port);
        EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
        return socket;
    }

    // Closing a socket from outside leaves ECONNABORTED on it for the next call to collect. A live
    // one with nothing to read fails with EAGAIN instead, and MSG_DONTWAIT keeps it from blocking.
    static bool wasAborted(const FileDescriptor& socket) {
        char byte = 0;
        return ::recv(socket.get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNABORTED;
    }

    static constexpr std::uint16_t port = 7000;
    FileDescriptor listener = Sockets::open(SOCK_STREAM, std::nullopt).value();
};

TEST_F(LinuxConnections, OnlyThoseFromTheSourceToAMovedDestinationAreClosed) {
    std::array moved{connect("127.1.0.0"), connect("127.1.0.63", SOCK_DGRAM), connect("127.2.3.4")};
    std::array unmoved{connect("127.1.0.100"), connect("127.3.0.1", SOCK_DGRAM), connect("192.168.77.2")};
    std::vector<IPv4Network> destinations;
    for (std::uint8_t last = 0; last < 100; ++last) destinations.push_back(IPv4Network::host({127, 1, 0, last}));
    destinations.insert(destinations.end(), {net("127.2.0.0/16"), net("192.168.77.0/24")});

    EXPECT_EQ(machine.connectionReset->reset(ip("127.0.0.1"), destinations), std::nullopt);
    for (const auto& socket : moved) EXPECT_TRUE(wasAborted(socket));
    for (const auto& socket : unmoved) EXPECT_FALSE(wasAborted(socket));
}

TEST_F(LinuxConnections, ARefusalByTheKernelIsAFailure) {
    std::array sockets{connect("127.1.0.1"), connect("127.1.0.1", SOCK_DGRAM)};
    shell(R"(printf '#!/bin/sh\nexec setpriv --reuid=65534 ss "$@"' >/usr/bin/weak-ss; chmod +x /usr/bin/weak-ss)");
    EXPECT_EQ(SSConnectionReset(machine.commands, "/usr/bin/weak-ss").reset(ip("127.0.0.1"), {net("127.1.0.1")}),
              "SOCK_DESTROY answers: Operation not permitted");
    for (const auto& socket : sockets) EXPECT_FALSE(wasAborted(socket));

    // The kernel asks the thread that sends the request for the right, and a thread can give up its own.
    std::optional<std::string> refusal;
    // Capabilities belong to the thread: the right is given up in one that ends here, and the test
    // keeps its own.
    std::thread([&] {
        __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
        // Version 3 splits each set into two words of 32 bits, hence the array of two;
        // CAP_NET_ADMIN, number 12, is in the first.
        std::array<__user_cap_data_struct, 2> rights{};
        ASSERT_EQ(::syscall(SYS_capget, &header, rights.data()), 0);
        // Taken from the effective set only, which is the one that the kernel checks.
        rights[0].effective &= ~(1U << CAP_NET_ADMIN);
        ASSERT_EQ(::syscall(SYS_capset, &header, rights.data()), 0);
        refusal = SocketDiagConnectionReset().reset(ip("127.0.0.1"), {net("127.1.0.1")});
    }).join();
    EXPECT_EQ(refusal, "SOCK_DESTROY answers: Operation not permitted");
    for (const auto& socket : sockets) EXPECT_FALSE(wasAborted(socket));
}

/// A kernel without the destroy request answers every socket so; a socket of a kind that cannot be closed, alone.
TEST(SocketDiagConnectionReset, SaysOnceThatNoSocketCouldBeClosed) {
    using Answers = std::vector<int>;
    auto failureOf = [](const Answers& answers) { return SocketDiagConnectionReset::failureOf(answers); };
    EXPECT_EQ(failureOf({EOPNOTSUPP, EOPNOTSUPP, EOPNOTSUPP}), "SOCK_DESTROY answers: Operation not supported");
    // One success shows that the kernel knows the request, so the unsupported socket is an
    // exception. ENOENT means that a socket was already gone, which is no failure either.
    EXPECT_EQ(failureOf({0, EOPNOTSUPP, ENOENT}), std::nullopt);
    EXPECT_EQ(failureOf({ENOENT}), std::nullopt);
    EXPECT_EQ(failureOf({}), std::nullopt);
    // A refusal for want of rights is told even among other answers, unlike EOPNOTSUPP, which
    // counts only when no socket was answered otherwise.
    EXPECT_EQ(failureOf({EPERM, EOPNOTSUPP, EPERM}), "SOCK_DESTROY answers: Operation not permitted");
}

} // namespace
} // namespace nimbrel::test
