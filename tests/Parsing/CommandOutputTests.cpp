/*
 * Feeds recorded-style output of system tools to the parsers and compares the resulting values.
 * The samples mix proper rows with near misses, so that a parser which accepts too much fails as
 * surely as one which misses a row. The parsed netstat table also serves as input for the search
 * for another program's full tunnel. One test goes the other way and checks the arguments built
 * for ping.
 */
#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "Parsing/BSDRouteText.h"
#include "Parsing/NetworkSetupOutput.h"
#include "Parsing/PhysicalInterface.h"
#include "Parsing/PingOutput.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using Kind = KernelRoute::Kind;

TEST(BSDRouteText, ReadsClassfulDestinations) {
    // Octets that are left out are zero. Without a slash the prefix follows the address class: 10
    // gives 8, 172.16 gives 16 and 192.168.1 gives 24. An explicit prefix overrides that, as in
    // "10.1/16".
    for (auto [text, network] : {std::pair{"default", "0.0.0.0/0"},
                                 {"10", "10.0.0.0/8"},
                                 {"172.16", "172.16.0.0/16"},
                                 {"192.168.1", "192.168.1.0/24"},
                                 {"10.1/16", "10.1.0.0/16"},
                                 {"1.2.3.4", "1.2.3.4/32"}}) {
        EXPECT_EQ(BSDRouteText::parseDestination(text), net(network)) << text;
    }
    // "10.1" is refused because its second octet lies outside the /8 that its class implies.
    for (auto text : {"", "10.1", "256", "10..1", "1.2.3.4.5", "10/33", "10/", "-0", "10/8/8", "fe80::"}) {
        EXPECT_EQ(BSDRouteText::parseDestination(text), std::nullopt) << text;
    }
}

// The row above "Internet:" and the one below "Internet6:" belong to no IPv4 table and must not be
// read. One row is divided by tabs instead of spaces, and the row "10" breaks off before its
// flags, so the spacing and gaps in this text are part of the test.
constexpr auto netstat = R"(Routing tables
9 link#1 U early
Internet:
Destination        Gateway            Flags        Netif Expire
default            192.168.1.1        UGScg          en0
default            link#17            UGCSIg       utun3
0/1	utun4	UScg	utun4
128.0/1            utun5              USc          utun5
0/0                127.0.0.1          UGSB           lo0
10.1               link#4             UCS            en0      !
10                 link#4
   
Internet6:
11                 link#4             UCS            en0
)";

TEST(BSDRouteText, ReadsTheIPv4RowsOfNetstat) {
    EXPECT_THAT(BSDRouteText::parseNetstat(netstat).entries(),
                ElementsAre(KernelRoute(net("0.0.0.0/0"), Kind::gateway, "en0", ip("192.168.1.1"), false, "default"),
                            KernelRoute(net("0.0.0.0/0"), Kind::link, "utun3", {}, true, "default", "link#17"),
                            KernelRoute(net("0.0.0.0/1"), Kind::link, "utun4", {}, false, "0/1"),
                            KernelRoute(net("128.0.0.0/1"), Kind::link, "utun5", {}, false, "128.0/1"),
                            KernelRoute(net("0.0.0.0/0"), Kind::reject, "lo0", ip("127.0.0.1"), false, "0/0")));
}

TEST(BSDRouteText, FindsOnlyAnotherProgramsFullTunnel) {
    auto routes = BSDRouteText::parseNetstat(netstat).entries();
    // Added to show that a tunnel for a single network is not reported as a full one.
    routes.emplace_back(net("10.0.0.0/8"), Kind::link, "utun9");
    EXPECT_THAT(mapped(BSDRouteText::foreignFullTunnel(routes, {"utun5"}), &KernelRoute::interface),
                ElementsAre("utun4"));

    // A physical name is "en" followed by nothing but digits, with at least one of them.
    for (auto name : {"en0", "en12"}) EXPECT_TRUE(PhysicalInterface::isPhysical(name)) << name;
    for (auto name : {"en", "enx1", "bridge0", ""}) EXPECT_FALSE(PhysicalInterface::isPhysical(name)) << name;
}

TEST(BSDRouteText, ReadsARouteLookup) {
    // Lines are split at their first colon, so the gateway "a:b:c" stays whole, and "mtu" without
    // a colon is skipped. REJECTED is not the flag REJECT, so flags must be compared as whole
    // words.
    EXPECT_EQ(BSDRouteText::parseRouteGet(
                  "destination: default\r\n gateway: a:b:c\n  interface: en0\n flags: <UP,REJECTED>\n mtu\n"),
              (RouteLookup{"en0", "a:b:c", false, "default"}));
    EXPECT_EQ(BSDRouteText::parseRouteGet("destination: 10.0.0.0\nflags: <UP,BLACKHOLE>"),
              (RouteLookup{{}, {}, true, "10.0.0.0"}));
    // Without a destination the text is no answer at all, whereas a missing interface is accepted
    // above.
    EXPECT_EQ(BSDRouteText::parseRouteGet("interface: en0"), std::nullopt);
}

TEST(PingOutput, ReadsTheFirstReplyTime) {
    // "time=soon" has no number, so the search goes on to the next line. The summary's "time 0ms"
    // lacks the equals sign and is not taken for a reply.
    EXPECT_EQ(PingOutput::parseMilliseconds("time=soon\nttl=5 time=12.345 ms\ntime=9 ms"), 12.345);
    EXPECT_EQ(PingOutput::parseMilliseconds("ping: sendto: Message too long\n100% loss, time 0ms"), std::nullopt);
}

TEST(PingOutput, BuildsASizeProbeForEachPing) {
    const auto line = [](int size, Seconds timeout, PingOutput::Flavor flavor) {
        return Text::join(PingOutput::fitsArguments(ip("1.1.1.1"), size, "tun", timeout, flavor), " ");
    };
    // The size covers the whole packet, and 28 bytes of IP and ICMP headers are taken off: 20
    // would give a negative payload and becomes 0. macOS counts -W in milliseconds, where 0.05
    // seconds would be 50 but is raised to 100.
    EXPECT_EQ(line(20, 0.05, PingOutput::Flavor::macOS), "-n -c 1 -D -s 0 -W 100 -b tun 1.1.1.1");
    // 1500 less 28 is 1472. Here -W is in seconds and is rounded up, so 1.2 becomes 2 and the wait
    // is not cut short.
    EXPECT_EQ(line(1500, 1.2, PingOutput::Flavor::iputils), "-n -c 1 -M do -s 1472 -W 2 -I tun 1.1.1.1");
}

TEST(NetworkSetupOutput, PairsEachServiceWithItsHardwareLine) {
    using NetworkSetupOutput::Service;
    // A service counts once its hardware line follows. The stray hardware line has no service
    // before it, "Dropped" is displaced by the next service, and "Last" ends without one. Names
    // may hold brackets and ports a colon, "(*)" marks a disabled service, and an empty device is
    // accepted.
    EXPECT_THAT(NetworkSetupOutput::parseServiceOrder(R"(An asterisk (*) denotes that a network service is disabled.
(Hardware Port: Stray, Device: en9)
(1) Dropped
(12) USB (left)
(Hardware Port: USB: 10/100, Device: en5)

(*) VPN
(Hardware Port: L2TP, Device: )
(3) Last
)"),
                ElementsAre(Service{"USB (left)", "USB: 10/100", "en5", true}, Service{"VPN", "L2TP", "", false}));
}

TEST(NetworkSetupOutput, TellsListsFromSentences) {
    using namespace NetworkSetupOutput;
    // The tool answers with a sentence when no server is set. A colon alone does not make an
    // address, as "Note: none are set" shows, while an IPv6 address with a zone is kept.
    EXPECT_THAT(parseDNSServers(" 1.1.1.1\nfe80::1%en0\nNote: none are set\nnone\n"),
                ElementsAre("1.1.1.1", "fe80::1%en0"));
    EXPECT_THAT(parseBypassDomains("There aren't any bypass domains set on Wi-Fi.\n"), ElementsAre());
    EXPECT_THAT(parseBypassDomains("*.local\n \n169.254/16 \n"), ElementsAre("*.local", "169.254/16"));
}

TEST(NetworkSetupOutput, ReadsProxySwitches) {
    using namespace NetworkSetupOutput;
    // The label must match in full and in case, so neither "enabled" nor "Authenticated Proxy
    // Enabled" decides; the value may be in any case.
    EXPECT_TRUE(parseProxyEnabled("enabled: No\nAuthenticated Proxy Enabled: 0\nEnabled: YES"));
    // The first matching line decides, and later ones are not consulted.
    EXPECT_FALSE(parseProxyEnabled("Enabled: No\nEnabled: Yes"));
    // Only the value 1 after a colon switches a proxy on: "yes" does not count, nor does the SOCKS
    // line without its colon.
    EXPECT_EQ(parseScutilProxy(
                  "<dictionary> {\n HTTPEnable : yes\n HTTPSEnable : 1\n SOCKSEnable 1\n ProxyAutoConfigEnable : 1\n}"),
              (ProxyStatus{.secureWeb = true, .autoConfig = true}));
}

TEST(NetworkSetupOutput, ReadsTheIPv6Setting) {
    const std::pair<std::string, IPv6Setting> cases[] = {
        {"IP address: 10.0.0.2", IPv6::Automatic{}},
        {"IPv6: Off", IPv6::Off{}},
        {"IPv6: Link-local only", IPv6::LinkLocal{}},
        {"IPv6: Manual\nIPv6 IP address: none", IPv6::Automatic{}},
        {"IPv6: Manual\nIPv6 IP address: fd00::2\nIPv6 Prefix Length: abc\nIPv6 Router: none",
         IPv6::Manual{"fd00::2", 64}},
        {"IPv6: Manual\nIPv6 IP address: fd00::2\nIPv6 Prefix Length: 48\nIPv6 Router: fd00::1",
         IPv6::Manual{"fd00::2", 48, "fd00::1"}},
    };
    for (const auto& [output, setting] : cases) EXPECT_EQ(NetworkSetupOutput::parseIPv6(output), setting) << output;
}

} // namespace
} // namespace nimbrel::test
