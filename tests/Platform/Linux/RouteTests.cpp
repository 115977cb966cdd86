#include <libmnl/libmnl.h>
#include <sys/socket.h>

#include "Base/Collections.h"
#include "Base/ScopeExit.h"
#include "Platform/Linux/Fence.h"
#include "Platform/Linux/LinuxTest.h"
#include "Platform/Linux/Netlink.h"
#include "Platform/Linux/NetlinkRouteManager.h"
#include "Platform/Linux/StandbyFence.h"

namespace nimbrel::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using Result = RouteOperationResult;

bool netlinkFails = false;
/// When not negative, netlink fails after this many more requests.
int requestsThatGo = -1;

/// How many of the next changes of a standby table's route are spoilt, so that the kernel refuses each alone.
int fenceChangesRefused = 0;

extern "C" int mnl_socket_get_fd(const mnl_socket* socket);

void spoilFenceChanges(Bytes& datagram) {
    auto remaining = static_cast<int>(datagram.size());
    for (auto* message = reinterpret_cast<nlmsghdr*>(datagram.data());
         fenceChangesRefused > 0 && mnl_nlmsg_ok(message, remaining); message = mnl_nlmsg_next(message, &remaining)) {
        bool isRoute = message->nlmsg_type == RTM_NEWROUTE || message->nlmsg_type == RTM_DELROUTE;
        auto& header = *static_cast<rtmsg*>(mnl_nlmsg_get_payload(message));
        if (!isRoute || header.rtm_table != 78) continue;
        header.rtm_dst_len = 33;
        --fenceChangesRefused;
    }
}

/// Stands in for libmnl's: nothing that a test can do makes the kernel refuse a request for its routes.
extern "C" ssize_t mnl_socket_sendto(const mnl_socket* socket, const void* bytes, std::size_t size) {
    if (requestsThatGo == 0) netlinkFails = true;
    if (requestsThatGo > 0) --requestsThatGo;
    if (fenceChangesRefused > 0) {
        Bytes datagram(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
        spoilFenceChanges(datagram);
        return ::send(mnl_socket_get_fd(socket), datagram.data(), size, 0);
    }
    if (!netlinkFails) return ::send(mnl_socket_get_fd(socket), bytes, size, 0);
    errno = ENOBUFS;
    return -1;
}

RouteSpec via(std::string_view destination, std::string_view gateway = "192.168.77.1") {
    return {net(destination), RouteSpec::Gateway{ip(gateway)}};
}

RouteSpec through(std::string_view destination, std::string interface) {
    return {net(destination), RouteSpec::Interface{std::move(interface)}};
}

RouteSpec reject(std::string_view destination) {
    return {net(destination), RouteSpec::Reject{}};
}

class LinuxRoutes : public LinuxTest {
protected:
    LinuxRoutes() { shell("ip tuntap add tun0 mode tun; ip link set tun0 up"); }

    std::vector<KernelRoute> occupants(std::string_view destination) {
        return routes.table()->entries(net(destination));
    }

    NetlinkRouteManager routes;
};

TEST_F(LinuxRoutes, AddsListsLooksUpAndRemovesEachKind) {
    std::string before = shell("ip route");
    std::vector specs{via("45.1.0.0/16"), through("45.2.0.9", "tun0"), reject("45.3.0.0/16")};
    for (const auto& spec : specs) EXPECT_EQ(routes.add(spec), Result::ok()) << spec.description();
    EXPECT_EQ(shell("ip route show proto 78 | xargs"),
              "45.1.0.0/16 via 192.168.77.1 dev eth0 45.2.0.9 dev tun0 linkdown unreachable 45.3.0.0/16");

    EXPECT_EQ(routes.lookup(ip("45.1.2.3")), (RouteLookup{"eth0", "192.168.77.1", false, "45.1.0.0/16"}));
    EXPECT_EQ(routes.lookup(ip("45.2.0.9")), (RouteLookup{"tun0", std::nullopt, false, "45.2.0.9"}));
    EXPECT_EQ(routes.lookup(ip("45.3.2.1")), (RouteLookup{"lo", std::nullopt, true, "45.3.0.0/16"}));
    EXPECT_EQ(routes.lookup(ip("45.4.0.1")), (RouteLookup{"eth0", "192.168.77.1", false, "default"}));

    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.description());
        EXPECT_TRUE(routes.table()->contains(spec));
        EXPECT_EQ(routes.add(spec), Result::exists());
        EXPECT_EQ(routes.remove(spec), Result::ok());
        EXPECT_EQ(routes.remove(spec), Result::notFound());
    }
    EXPECT_EQ(shell("ip route"), before);

    EXPECT_THAT(routes.add(through("45.2.0.9", "gone0")).reason, HasSubstr("No such device"));
    EXPECT_EQ(routes.remove(through("45.2.0.9", "gone0")), Result::notFound());
    shell("ip route del default");
    EXPECT_EQ(routes.lookup(ip("45.4.0.1")), std::nullopt);
}

TEST_F(LinuxRoutes, ATableThatCannotBeReadIsNotAnEmptyOne) {
    netlinkFails = true;
    EXPECT_EQ(routes.table().error(), "netlink: No buffer space available");
    EXPECT_EQ(routes.remove(via("45.1.0.0/16")).kind, Result::Kind::failed);
    netlinkFails = false;
}

TEST_F(LinuxRoutes, AnOccupantCountsWhateverItsMetric) {
    shell(
        "ip route add 45.1.0.0/16 dev tun0 metric 50; ip route add 45.2.0.1 dev tun0 metric 50\n"
        "ip route add prohibit 45.2.0.2 metric 50; ip route add 45.2.0.3 dev tun0 table 7");
    for (auto taken : {"45.1.0.0/16", "45.2.0.1", "45.2.0.2"})
        EXPECT_EQ(routes.add(via(taken)), Result::exists()) << taken;
    for (auto free : {"45.1.0.0", "45.2.0.3"}) EXPECT_EQ(routes.add(via(free)), Result::ok()) << free;

    EXPECT_EQ(routes.replace(via("45.1.0.0/16"), occupants("45.1.0.0/16")), Result::ok());
    EXPECT_EQ(routes.lookup(ip("45.1.2.3"))->interface, "eth0");
    EXPECT_EQ(routes.table()->lookup(ip("45.1.2.3"))->interface, "eth0");
    EXPECT_EQ(routes.remove(via("45.1.0.0/16")), Result::ok());
    EXPECT_EQ(routes.lookup(ip("45.1.2.3"))->interface, "tun0");
}

TEST_F(LinuxRoutes, ReplacingLeavesNoGap) {
    std::array specs{through("0.0.0.0/1", "tun0"), reject("0.0.0.0/1")};
    ASSERT_EQ(routes.add(specs[1]), Result::ok());
    std::atomic<int> leaks = 0;
    {
        std::jthread prober([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (auto path = routes.lookup(ip("45.1.2.3")); path && path->interface == "eth0") ++leaks;
            }
        });
        for (int round = 0; round < 1000; ++round) {
            EXPECT_EQ(routes.replace(specs[round % 2], occupants("0.0.0.0/1")), Result::ok());
        }
    }
    EXPECT_EQ(leaks, 0);
    EXPECT_THAT(occupants("0.0.0.0/1"), SizeIs(1));
}

TEST_F(LinuxRoutes, TheKernelsOwnRoutesAreNeverTouched) {
    std::string before = shell("ip route");
    EXPECT_EQ(routes.remove(through("192.168.77.0/24", "eth0")), Result::notFound());
    EXPECT_THAT(routes.replace(through("192.168.77.0/24", "tun0"), occupants("192.168.77.0/24")).reason,
                HasSubstr("own network"));
    EXPECT_EQ(shell("ip route"), before);
}

TEST_F(LinuxRoutes, ARouterThatHasGoneIsNotSoughtInsideTheTunnel) {
    ASSERT_EQ(routes.add(through("128.0.0.0/1", "tun0")), Result::ok());
    shell("ip link set eth0 down");
    EXPECT_EQ(routes.add(via("45.0.0.11")).kind, Result::Kind::failed);
}

TEST_F(LinuxRoutes, ARouterOutsideTheSubnetServesAsItDoesForTheDefaultRoute) {
    shell(
        "ip address flush dev eth0; ip address add 192.168.77.2/32 dev eth0\n"
        "ip route add default via 192.168.77.1 dev eth0 onlink");
    routes.addBatch({through("0.0.0.0/1", "tun0"), reject("128.0.0.0/1")});

    EXPECT_THAT(routes.addBatch({via("45.0.0.12", "192.168.77.9"), via("45.0.0.11")}).value(),
                ElementsAre(Result::failed("Network is unreachable"), Result::ok()));
    EXPECT_TRUE(machine.network->ping(ip("45.0.0.11"), std::nullopt));
    EXPECT_TRUE(routes.table()->contains(via("45.0.0.11")));
    EXPECT_EQ(routes.remove(via("45.0.0.11")), Result::ok());
}

TEST_F(LinuxRoutes, ABatchGivesEachRouteItsOwnResult) {
    std::vector<RouteSpec> specs;
    for (std::uint32_t index = 0; index < 3000; ++index) {
        specs.push_back({IPv4Network::host(IPv4Address(ip("45.1.0.0").value + index)), via("45.0.0.0").target});
    }
    std::vector expected(specs.size(), Result::ok());
    ASSERT_EQ(routes.add(specs[70]), Result::ok());
    expected[70] = Result::exists();
    specs[200].target = RouteSpec::Interface{"gone0"};
    expected[200] = Result::failed("No such device");
    specs[2999].target = RouteSpec::Gateway{ip("45.9.9.9")};
    expected[2999] = Result::failed("Network is unreachable");

    EXPECT_EQ(routes.addBatch(specs), expected);
    EXPECT_EQ(shell("ip route show proto 78 | wc -l"), "2998");
    EXPECT_EQ(machine.network->physicalNetwork().value().router, ip("192.168.77.1"));

    expected[70] = Result::ok();
    expected[200] = expected[2999] = Result::notFound();
    EXPECT_EQ(routes.deleteBatch(specs), expected);
    EXPECT_THAT(routes.deleteBatch(specs).value(), Each(Result::notFound()));
}

TEST_F(LinuxRoutes, FindsItsOwnRoutesWithoutALedger) {
    shell("ip route add 45.9.0.0/16 via 192.168.77.1");
    std::string before = shell("ip route");
    routes.addBatch({via("45.1.0.0/16"), through("45.2.0.0/16", "tun0"), reject("45.3.0.0/16")});

    EXPECT_THAT(routes.removeUnadopted({via("45.1.0.0/16")}).notes,
                ElementsAre(HasSubstr("45.2.0.0"), HasSubstr("45.3.0.0")));
    EXPECT_THAT(routes.removeUnadopted({}).notes, SizeIs(1));
    EXPECT_THAT(routes.removeUnadopted({}).notes, IsEmpty());
    EXPECT_EQ(shell("ip route"), before);
}

TEST_F(LinuxRoutes, StandbyRoutesStandInTablesOfOurOwnThatOutlastAFlushOfTheMainOne) {
    // As wg-quick makes it: the same rule of another program is neither taken for ours nor deleted with them.
    shell("ip rule add pref 32764 lookup main suppress_prefixlength 0");
    shell("ip tuntap add tun1 mode tun; ip link set tun1 up");
    std::string rulesBefore = shell("ip -4 rule");
    RouteSpec tunnel = through("45.2.0.0/16", "tun0");
    RouteSpec standby{net("45.2.0.0/16"), RouteSpec::Standby{}};
    RouteSpec exitHalf = through("0.0.0.0/1", "tun1");
    RouteSpec standbyHalf{IPv4Network::lowerHalf, RouteSpec::Standby{}};
    const std::vector all{tunnel, standby, exitHalf, standbyHalf};
    routes.addBatch(all);
    auto fence = [] { return shell("ip route show table all proto 78 | grep 'table 7[89]' | sed 's/ *$//' | sort"); };
    EXPECT_EQ(fence(), "unreachable 0.0.0.0/1 table 79\nunreachable 45.2.0.0/16 table 78");
    std::string rules = shell("ip -4 rule");
    EXPECT_THAT(rules, HasSubstr("32762:\tfrom all lookup main suppress_prefixlength 1 proto 78\n"
                                 "32763:\tfrom all lookup 78 proto 78\n"));
    EXPECT_THAT(rules, HasSubstr("32764:\tfrom all lookup main suppress_prefixlength 0 proto 78\n"
                                 "32765:\tfrom all lookup 79 proto 78"));
    auto path = [](const char* address) { return shell(fmt::format("ip route get {} 2>&1 || true", address)); };
    EXPECT_THAT(path("45.2.0.1"), HasSubstr("dev tun0"));
    EXPECT_THAT(path("45.0.0.1"), HasSubstr("dev tun1")) << "the exit's half";
    EXPECT_THAT(path("192.168.77.9"), HasSubstr("dev eth0")) << "the link itself";
    EXPECT_THAT(path("200.0.0.1"), HasSubstr("via 192.168.77.1")) << "what no standby holds";

    // A program that deletes the narrower routes alone leaves the exit's half standing beneath them.
    for (const char* flush : {"ip route del 45.2.0.0/16 dev tun0; ip route del unreachable 45.2.0.0/16 metric 4077",
                              "ip route flush proto 78",
                              "ip route flush table main; ip route add 192.168.77.0/24 dev eth0 src 192.168.77.2; "
                              "ip route add default via 192.168.77.1"}) {
        shell(flush);
        EXPECT_THAT(path("45.2.0.1"), HasSubstr("No route to host")) << flush;
        EXPECT_THAT(path("200.0.0.1"), HasSubstr("via 192.168.77.1")) << flush;
        routes.addBatch(all);
    }
    shell(
        "ip route flush table main; ip route add 192.168.77.0/24 dev eth0 src 192.168.77.2; "
        "ip route add default via 192.168.77.1");
    EXPECT_THAT(path("45.0.0.1"), HasSubstr("No route to host")) << "what the exit carries";
    routes.addBatch(all);

    // A crash between the tables leaves strays in ours, and a helper before the two tables left its half in the
    // narrow one and a rule of its own; the recovery puts each where it belongs and takes the rest away.
    shell(
        "ip route add unreachable 45.7.0.0/16 table 78 proto 78; ip route del unreachable 0.0.0.0/1 table 79; "
        "ip route add unreachable 0.0.0.0/1 table 78 proto 78; ip rule add pref 32765 lookup 78 proto 78");
    routes.removeUnadopted(all);
    machine.fence->removeUnwanted();
    EXPECT_EQ(fence(), "unreachable 0.0.0.0/1 table 79\nunreachable 45.2.0.0/16 table 78");
    EXPECT_THAT(shell("ip -4 rule"), Not(HasSubstr("32765:\tfrom all lookup 78")));
    routes.deleteBatch(all);
    EXPECT_EQ(fence(), "");
    EXPECT_EQ(shell("ip -4 rule"), rulesBefore);
}

/// What wireguard-go sends, by its sockets' mark, takes the server's own route or none: never the exit's halves, which
/// would make the server take the tunnel's own address for ours.
TEST_F(LinuxRoutes, TheExitsOwnPacketsNeverEnterItsTunnel) {
    const std::vector all{through("0.0.0.0/1", "tun0"), through("128.0.0.0/1", "tun0"), via("45.0.0.11/32"),
                          RouteSpec{IPv4Network::lowerHalf, RouteSpec::Standby{}},
                          RouteSpec{IPv4Network::upperHalf, RouteSpec::Standby{}}};
    routes.addBatch(all);
    auto path = [](std::string_view mark) {
        return shell(fmt::format("ip route get 45.0.0.11 {} 2>&1 || true", mark));
    };
    const std::string marked = fmt::format("mark {}", StandbyFence::exitSocketMark);
    EXPECT_THAT(path(marked), HasSubstr("via 192.168.77.1 dev eth0"));
    for (const char* deletion : {"ip route del 45.0.0.11/32", "ip route flush proto 78",
                                 "ip route del 45.0.0.11/32; ip route del 0.0.0.0/1 dev tun0"}) {
        shell(deletion);
        EXPECT_THAT(path(marked), Not(HasSubstr("tun0"))) << deletion;
        EXPECT_THAT(path(marked), Not(HasSubstr("via"))) << deletion;
        routes.addBatch(all);
    }
    shell("ip route del 45.0.0.11/32");
    EXPECT_THAT(path(""), HasSubstr("dev tun0")) << "what any other program sends";
    routes.deleteBatch(all);
    EXPECT_THAT(shell("ip -4 rule"), Not(HasSubstr("proto 78")));
}

TEST_F(LinuxRoutes, AChangeOfTheStandbyTablesThatTheKernelRefusesIsMadeWhole) {
    const ScopeExit heal([] { fenceChangesRefused = 0; });
    const std::vector standbys{RouteSpec{net("45.2.0.0/16"), RouteSpec::Standby{}},
                               RouteSpec{net("45.3.0.0/16"), RouteSpec::Standby{}}};
    auto fence = [] { return shell("ip route show table 78 proto 78 | xargs"); };

    fenceChangesRefused = 1;
    routes.addBatch(standbys);
    EXPECT_EQ(fenceChangesRefused, 0);
    EXPECT_EQ(fence(), "unreachable 45.2.0.0/16 unreachable 45.3.0.0/16") << "no destination is left unfenced";

    fenceChangesRefused = 1;
    routes.deleteBatch(standbys);
    EXPECT_EQ(fence(), "") << "no refusal is left behind";
    EXPECT_THAT(shell("ip -4 rule"), Not(HasSubstr("lookup 78")));
}

TEST_F(LinuxRoutes, TheFenceListsAndRemovesEveryObjectOfOursAndNothingElse) {
    routes.addBatch({{net("45.2.0.0/16"), RouteSpec::Standby{}}});
    shell(
        "ip rule add pref 32759 fwmark 0x51820 lookup main proto 78\n"
        "ip rule add pref 32759 lookup 99; ip route add unreachable 45.9.0.0/16 table 99 proto 78\n"
        "ip route add 45.8.0.0/16 dev eth0; nft add table ip nimbrel; nft add table ip nimbrel-fence\n"
        "nft add table ip other");
    std::string before = shell("ip -4 rule | grep -v 'proto 78'; ip route show table all | grep -v 'proto 78' | sort");
    ASSERT_TRUE(machine.fence);
    EXPECT_THAT(machine.fence->list(),
                testing::IsSupersetOf({"45.2.0.0/16 unreachable table 254", "45.2.0.0/16 unreachable table 78",
                                       "45.9.0.0/16 unreachable table 99", "rule 32759", "rule 32763",
                                       "nft table ip nimbrel", "nft table ip nimbrel-fence"}));

    EXPECT_THAT(machine.fence->removeAllButSettings(), IsEmpty());
    EXPECT_THAT(machine.fence->list(), IsEmpty());
    EXPECT_EQ(shell("ip route show table all proto 78"), "");
    EXPECT_EQ(shell("ip -4 rule | grep -c 'proto 78' || true"), "0");
    EXPECT_EQ(shell("ip -4 rule | grep -v 'proto 78'; ip route show table all | grep -v 'proto 78' | sort"), before)
        << "another program's rule at the same priority, and its routes, stay";
    EXPECT_EQ(shell("nft list tables"), "table ip other");
}

/// A start that held the run before's protection: once the first reconciliation has said what is wanted, what nobody
/// keeps goes, and what is still wanted stays.
TEST_F(LinuxRoutes, WhatTheRunBeforeLeftAndNobodyWantsGoesAndTheRestStays) {
    // The run before: an office's and an exit's standbys with the rules of both, a rule of ours that nothing makes any
    // more and its table, the name hold's route; and another program's rule.
    const char* runBefore = R"(ip route add unreachable 45.2.0.0/16 metric 4077 proto 78
ip route add unreachable 0.0.0.0/1 metric 4077 proto 78
ip route add unreachable 128.0.0.0/1 metric 4077 proto 78
ip route add unreachable 45.2.0.0/16 table 78 proto 78
ip route add unreachable 0.0.0.0/1 table 79 proto 78
ip route add unreachable 128.0.0.0/1 table 79 proto 78
ip rule add pref 32760 fwmark 0x4e4d0078 lookup main suppress_prefixlength 1 proto 78
ip rule add pref 32761 fwmark 0x4e4d0078 blackhole proto 78
ip rule add pref 32762 lookup main suppress_prefixlength 1 proto 78
ip rule add pref 32763 lookup 78 proto 78
ip rule add pref 32764 lookup main suppress_prefixlength 0 proto 78
ip rule add pref 32765 lookup 79 proto 78
ip rule add pref 32759 lookup 80 proto 78
ip route add unreachable 45.9.0.0/16 table 80 proto 78
ip route add 192.0.0.53 dev nimbrel-hold proto 78
ip rule add pref 32757 lookup 81)";
    shell("ip tuntap add nimbrel-hold mode tun; ip link set nimbrel-hold up");
    const RouteSpec office{net("45.2.0.0/16"), RouteSpec::Standby{}};
    const std::vector exit{RouteSpec{IPv4Network::lowerHalf, RouteSpec::Standby{}},
                           RouteSpec{IPv4Network::upperHalf, RouteSpec::Standby{}}};
    struct Case {
        const char* name;
        /// The exit's session and the hold are back.
        bool allBack;
        const char* rulesAfter;
        std::size_t rulesRemoved;
        std::size_t routesRemoved;
    };
    for (const Case& round : {
             Case{"only the office is back", false, "32762 32763 32764 32765", 3, 4},
             Case{"everything is back", true, "32760 32761 32762 32763 32764 32765", 1, 1},
         }) {
        SCOPED_TRACE(round.name);
        shell(runBefore);
        NetlinkRouteManager serving(ProtectionAcrossRestart::heldUntilAdopted);
        std::vector keeping{office};
        if (round.allBack) {
            Fence::keepHoldRoute("nimbrel-hold");
            keeping.insert(keeping.end(), exit.begin(), exit.end());
        }
        EXPECT_THAT(serving.removeUnadopted(keeping).notes, SizeIs(round.allBack ? 0 : 2));
        FenceRemoval removal = machine.fence->removeUnwanted();

        EXPECT_EQ(shell("ip -4 rule | grep 'proto 78' | cut -d: -f1 | xargs"), round.rulesAfter);
        EXPECT_EQ(removal.rules.size(), round.rulesRemoved) << testing::PrintToString(removal.rules);
        EXPECT_EQ(removal.routes.size(), round.routesRemoved) << testing::PrintToString(removal.routes);
        EXPECT_THAT(removal.notRemoved, IsEmpty());
        EXPECT_EQ(shell("ip route show table all proto 78 | grep -c '45.9.0.0\\|192.0.0.53' || true"),
                  round.allBack ? "1" : "0");
        EXPECT_THAT(shell("ip -4 rule"), HasSubstr("32757:\tfrom all lookup 81")) << "another program's stays";
        EXPECT_TRUE(machine.fence->removeUnwanted().empty()) << "nothing more goes";

        std::ignore = machine.fence->removeAllButSettings();
        shell("ip rule del pref 32757");
    }
}

TEST_F(LinuxRoutes, TheHoldsRouteIsNoStrayWhicheverRunMadeIt) {
    shell(
        "ip tuntap add nimbrel-hold mode tun; ip link set nimbrel-hold up\n"
        "ip route add 192.0.0.53 dev nimbrel-hold proto 78");
    routes.removeUnadopted({});
    EXPECT_THAT(shell("ip route show proto 78"), HasSubstr("192.0.0.53 dev nimbrel-hold scope link"));
}

TEST_F(LinuxRoutes, StraysThatWouldNotGoAreOwedAndAnUnreadTableNamesNone) {
    const std::vector strays{via("45.1.0.0/16"), through("45.2.0.0/16", "tun0"), reject("45.3.0.0/16")};
    routes.addBatch(strays);
    const ScopeExit heal([] {
        netlinkFails = false;
        requestsThatGo = -1;
    });

    netlinkFails = true;
    auto unread = routes.removeUnadopted({});
    EXPECT_THAT(unread.notes, IsEmpty());
    EXPECT_THAT(unread.left, IsEmpty());
    netlinkFails = false;

    requestsThatGo = 2; // the listings of links and routes go, the removal does not
    auto unsent = routes.removeUnadopted({});
    EXPECT_THAT(unsent.notes, IsEmpty());
    EXPECT_THAT(unsent.left, testing::UnorderedElementsAreArray(strays));
    netlinkFails = false;
    requestsThatGo = -1;

    EXPECT_THAT(routes.removeUnadopted({}).notes, SizeIs(3));
}

TEST_F(LinuxRoutes, HoldsTheRunBeforesProtectionUntilNothingOfItIsLeft) {
    EXPECT_FALSE(routes.preservesProtection()) << "a clean-up, after which nobody serves, keeps nothing";
    NetlinkRouteManager serving(ProtectionAcrossRestart::heldUntilAdopted);
    const std::vector kept{reject("45.3.0.0/16"), {net("45.4.0.0/16"), RouteSpec::Standby{}}};
    serving.addBatch(kept);
    const ScopeExit heal([] { netlinkFails = false; });

    netlinkFails = true;
    std::ignore = serving.removeUnadopted({});
    EXPECT_TRUE(serving.preservesProtection()) << "an unread table may still hold it";
    netlinkFails = false;

    EXPECT_TRUE(serving.preservesProtection());
    EXPECT_THAT(serving.removeUnadopted({kept[0]}).notes, ElementsAre(HasSubstr("45.4.0.0")));
    EXPECT_FALSE(serving.preservesProtection());
    EXPECT_EQ(shell("ip route show proto 78 | xargs"), "unreachable 45.3.0.0/16");
}

TEST_F(LinuxRoutes, OnlyAnotherTunnelThatTakesEverythingIsAForeignFullTunnel) {
    addSecondLink("office");
    shell(
        "ip tuntap add london mode tap; ip link set london up\n"
        "ip route add default via 10.99.0.1 metric 9; ip route add unreachable 0.0.0.0/1 metric 9\n"
        "ip route add 0.0.0.0/1 dev tun0; ip route add default dev london metric 5; ip route add 45.0.0.0/8 dev "
        "london");
    auto foreign = [&](const std::set<std::string>& ours) {
        return mapped(machine.network->foreignFullTunnel(*routes.table(), ours),
                      [](const KernelRoute& route) { return route.label() + " " + route.interface; });
    };
    EXPECT_THAT(foreign({}), ElementsAre("0.0.0.0/1 tun0"));
    shell("ip route del default dev eth0");
    EXPECT_THAT(foreign({}), testing::UnorderedElementsAre("0.0.0.0/1 tun0", "default london"));
    EXPECT_THAT(foreign({"tun0", "london"}), IsEmpty());
}

} // namespace
} // namespace nimbrel::test
