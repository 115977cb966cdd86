/*
 * Sends real UDP datagrams from the test machine and reads the errno of each to learn what the
 * loaded packet filter lets out. A PacketFence value describes the wanted state, the fixture's
 * layer loads it with follow(), and routes or rules added through shell() then change where a
 * datagram would leave. The cases build on their own earlier steps, so an expectation holds only
 * after the loads and route changes above it. One test reads the generated script without loading
 * it, and another asks Fence::detour about rules that come before the tunnel's route.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Linux/Fence.h"
#include "Platform/Linux/FencePacketFilter.h"
#include "Platform/Linux/LinuxTest.h"

namespace nimbrel::test {
namespace {

using testing::HasSubstr;
using testing::Not;

/// What a program that sends one datagram there is told: 0, or the errno value.
int sendTo(std::string_view address) {
    // A packet rejected on its way out of this machine fails sendto() itself with EPERM, so no
    // answer from the target is needed; 0 says only that the datagram left, not that anything
    // received it.
    int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{.sin_family = AF_INET, .sin_port = htons(9), .sin_addr = {htonl(ip(address).value)}};
    ssize_t sent = ::sendto(socket, "x", 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    // errno is read before close(), which may overwrite it.
    int error = sent < 0 ? errno : 0;
    ::close(socket);
    return error;
}

class LinuxPacketFence : public LinuxTest {
protected:
    LinuxPacketFence() {
        addSecondLink("tun9");
        shell("ip route add 10.20.0.0/16 dev tun9");
    }

    /// An office whose networks go into tun9, and an exit that lets through only its server and a direct network.
    static PacketFence officeAndExit() {
        return {
            .passing = {net("45.0.0.21/32")},
            .zones = {{.tunnel = "tun9", .destinations = {net("10.20.0.0/16"), net("10.20.5.5/32")}}},
            .exit = PacketFence::Exit{.allowed = {net("45.7.0.0/16")}},
            .ourLinks = {"tun9"},
        };
    }

    PacketFilterLayer layer;
};

TEST_F(LinuxPacketFence, RefusesWhatLeavesByAnotherPathAndNothingElse) {
    ASSERT_EQ(layer.follow(officeAndExit()), std::nullopt);
    EXPECT_EQ(sendTo("10.20.0.1"), 0) << "into its tunnel";
    EXPECT_EQ(sendTo("45.0.0.21"), 0) << "a server";
    EXPECT_EQ(sendTo("45.7.1.1"), 0) << "the direct list";
    EXPECT_EQ(sendTo("192.168.77.1"), 0) << "the machine's own network";
    EXPECT_EQ(sendTo("127.0.0.1"), 0);
    EXPECT_EQ(sendTo("45.8.0.1"), EPERM) << "what the exit would carry";

    // Another program's rule ahead of ours sends both straight out: neither goes.
    shell(
        "ip route add default via 192.168.77.1 dev eth0 table 4242; ip route add 10.20.0.0/16 via 192.168.77.1 "
        "dev eth0 table 4242; ip rule add priority 100 lookup 4242");
    EXPECT_EQ(sendTo("10.20.0.1"), EPERM);
    EXPECT_EQ(sendTo("45.8.0.1"), EPERM);
    EXPECT_EQ(sendTo("45.7.1.1"), 0);
    EXPECT_THAT(shell("nft list table ip nimbrel-fence"), HasSubstr("counter packets 2"));

    PacketFence officeAlone = officeAndExit();
    officeAlone.exit.reset();
    ASSERT_EQ(layer.follow(officeAlone), std::nullopt);
    EXPECT_EQ(sendTo("45.8.0.1"), 0) << "the exit is off";
    EXPECT_EQ(sendTo("10.20.0.1"), EPERM);

    ASSERT_EQ(layer.remove(), std::nullopt);
    // The foreign route is still in place, so this datagram goes out through eth0: the refusal
    // came from the fence alone.
    EXPECT_EQ(sendTo("10.20.0.1"), 0);
    EXPECT_EQ(shell("nft list tables"), "");
}

TEST_F(LinuxPacketFence, AStartingSessionIsRefusedEverywhereAndADirectAddressPassesAtOnce) {
    PacketFence starting = officeAndExit();
    // A zone without a tunnel has no link that its traffic may use. ourLinks is emptied too, since
    // tun9 listed there would be accepted as one of ours.
    starting.zones.front().tunnel.reset();
    starting.ourLinks.clear();
    ASSERT_EQ(layer.follow(starting), std::nullopt);
    EXPECT_EQ(sendTo("10.20.0.1"), EPERM) << "not even into a link that is not yet its";

    const std::vector hosts{net("45.9.0.1/32")};
    layer.letThrough(hosts);
    EXPECT_EQ(sendTo("45.9.0.1"), 0);
    EXPECT_EQ(sendTo("45.9.0.2"), EPERM);
    // A load that the plan makes before it has taken the address up keeps it.
    starting.exit->allowed.push_back(net("45.6.0.0/16"));
    ASSERT_EQ(layer.follow(starting), std::nullopt);
    EXPECT_EQ(sendTo("45.9.0.1"), 0);
}

TEST_F(LinuxPacketFence, AddressesThatThePlanDropsGoInBatchesAndANewOneComesAtOnce) {
    PacketFence fence = officeAndExit();
    for (int index = 0; index < 70; ++index)
        fence.exit->allowed.push_back(IPv4Network::host(IPv4Address(ip("45.9.0.0").value + index)));
    ASSERT_EQ(layer.follow(fence), std::nullopt);
    EXPECT_EQ(sendTo("45.9.0.1"), 0);

    fence.exit->allowed.resize(fence.exit->allowed.size() - 10);
    fence.exit->allowed.push_back(net("45.9.1.1/32"));
    ASSERT_EQ(layer.follow(fence), std::nullopt);
    EXPECT_EQ(sendTo("45.9.1.1"), 0) << "at once";
    EXPECT_EQ(sendTo("45.9.0.69"), 0) << "its deletion waits for others";
    fence.exit->allowed.resize(2);
    ASSERT_EQ(layer.follow(fence), std::nullopt);
    EXPECT_EQ(sendTo("45.9.0.69"), EPERM);
    EXPECT_EQ(sendTo("45.9.0.1"), EPERM);
    EXPECT_EQ(sendTo("45.7.1.1"), 0);
}

TEST_F(LinuxPacketFence, ComesBackWholeOnlyWhereItIsGone) {
    ASSERT_EQ(layer.follow(officeAndExit()), std::nullopt);
    // With the table still loaded there is nothing to put back; restore() acts only after the
    // flush below has removed it.
    EXPECT_TRUE(layer.restore().empty());
    shell("nft flush ruleset");
    EXPECT_EQ(sendTo("45.8.0.1"), 0);
    EXPECT_EQ(layer.restore().putBack, std::vector<std::string>{FencePacketFilter::tableText});
    EXPECT_EQ(sendTo("45.8.0.1"), EPERM);
    EXPECT_EQ(layer.follow(officeAndExit()), std::nullopt) << "nothing to load";
}

TEST(PacketFenceScript, AnEmptyFenceDeletesTheTableAndNamesThatCannotBeQuotedAreLeftOut) {
    EXPECT_EQ(FencePacketFilter::script({}, {}), FencePacketFilter::removal());
    // A quote inside a link name would end the string in the script, and the rest would be read as
    // rules. The zone with such a tunnel keeps its reject rule and merely loses its way out, so
    // leaving out a name never opens anything.
    PacketFence fence{.zones = {{.tunnel = "ppp0\" accept #", .destinations = {net("10.0.0.0/8")}}},
                      .exit = PacketFence::Exit{},
                      .ourLinks = {"nimbrel-wg", "bad\"name"}};
    std::string script = FencePacketFilter::script(fence, {});
    EXPECT_THAT(script, Not(HasSubstr("bad")));
    EXPECT_THAT(script, Not(HasSubstr("ppp0")));
    EXPECT_THAT(script, HasSubstr("ip daddr @zone0 counter reject"));
    // nimbrel-hold is not in ourLinks: the script adds it by itself.
    EXPECT_THAT(script, HasSubstr("oifname { \"nimbrel-wg\", \"nimbrel-hold\" } accept"));
}

TEST_F(LinuxPacketFence, ForeignRuleAheadOfOursIsNamedWhereItLeadsPastTheTunnel) {
    // Before any foreign rule exists, the route from the fixture leads into tun9, so there is no
    // detour to name.
    EXPECT_EQ(Fence::detour(ip("10.20.0.1"), "tun9"), std::nullopt);
    shell("ip route add 10.20.0.0/16 via 192.168.77.1 dev eth0 table 4242; ip rule add priority 100 lookup 4242");
    EXPECT_EQ(Fence::detour(ip("10.20.0.1"), "tun9"), "100: lookup 4242");
    EXPECT_EQ(Fence::detour(ip("45.8.0.1"), "tun9"), std::nullopt) << "table 4242 has nothing for it";
    shell("ip route replace 10.20.0.0/16 dev tun9 table 4242");
    EXPECT_EQ(Fence::detour(ip("10.20.0.1"), "tun9"), std::nullopt) << "into the tunnel all the same";
    shell("ip route replace unreachable 10.20.0.0/16 table 4242");
    EXPECT_EQ(Fence::detour(ip("10.20.0.1"), "tun9"), std::nullopt) << "refused";
}

} // namespace
} // namespace nimbrel::test
