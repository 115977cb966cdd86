/*
 * Asks the engine to probe the routes of a profile and compares the report line by line, from
 * healthy sessions through misrouted packets to sessions that are down and profiles with hardly
 * any data. Each test bends the fake routes, forwarder or configuration, calls lines(), and may
 * then read the summary from the stored report or the watchdog's records.
 */
#include <fmt/format.h>

#include "WatchdogFixture.h"

namespace nimbrel::test {
namespace {

struct Probe : WatchdogFixture {
    // Sends the probe, keeps the whole report for later checks and flattens each line to "verdict
    // label address: note". A line without an address shows "-" in its place.
    Lines lines(UUID id) {
        report = std::get<Response::Probe>(ask(Request::Probe{id})).report;
        return mapped(report.lines, [](const RouteProbeReport::Line& each) {
            return fmt::format("{} {} {}: {}", rawValue(each.verdict), each.label,
                               each.address ? each.address->description() : "-", each.note);
        });
    }

    RouteProbeReport report;
};

TEST_F(Probe, HealthySessions) {
    // 12.5 ms, which the report rounds to 13.
    forwarder->upstreamDelay = 0.0125;
    connectBoth();
    EXPECT_THAT(lines(officeID), ElementsAre("ok FortiGate gateway 198.51.100.1: via physical interface en0",
                                             "ok Profile address 10.1.0.1: into tunnel ppp0",
                                             "ok profile DNS 10.1.0.53: into tunnel ppp0"));
    EXPECT_THAT(lines(exitID), ElementsAre("ok WireGuard server 203.0.113.9: via physical interface en0",
                                           "ok Internet (1.1.1.1) 1.1.1.1: into tunnel utun5",
                                           "ok Exit DNS 1.1.1.1: into tunnel utun5",
                                           "ok System DNS 127.0.0.1: 127.0.0.1 → 1.1.1.1 via utun5, answered in 13 ms",
                                           "ok Direct to the Internet 77.88.0.0: via physical interface en0"));
    EXPECT_EQ(report.summary, "Everything goes where it should.");
    EXPECT_EQ(report.physical, homeNetwork());
    // One record for each probe, the healthy ones included.
    EXPECT_THAT(takeRecords(), testing::SizeIs(2));
}

TEST_F(Probe, PacketsOnTheWrongWayAreProblems) {
    connectBoth();
    machine.routes->erase(net("198.51.100.1"));
    machine.routes->put(route("10.1.0.0/16", "en0"));
    machine.routes->put(KernelRoute(net("10.1.0.53"), KernelRoute::Kind::reject, "ppp0"));
    EXPECT_THAT(lines(officeID),
                ElementsAre("problem FortiGate gateway 198.51.100.1: goes into our tunnel utun5 but should bypass it",
                            "problem Profile address 10.1.0.1: goes to en0, not to ppp0",
                            "problem profile DNS 10.1.0.53: goes to reject, not to ppp0"));
    EXPECT_THAT(takeFailures(), ElementsAre("Problems: 3. Packets are going the wrong way. | nothing"));

    machine.fence->foreignRule = "100: lookup 4242";
    EXPECT_THAT(lines(officeID).at(1), testing::EndsWith("not to ppp0. another program’s rule “100: lookup 4242”; "
                                                         "the packet filter refuses this traffic"));
    EXPECT_THAT(lines(officeID).at(0), Not(HasSubstr("4242"))) << "the gateway is to go past the tunnels";
    machine.fence->foreignRule.reset();

    // A relay that runs but gets no answer from upstream is a warning; a relay that is stopped, as
    // below, is a problem.
    forwarder->upstreamDelay.reset();
    EXPECT_THAT(lines(exitID), Contains("warning System DNS 127.0.0.1: exit DNS 1.1.1.1 does not respond via utun5"));
    forwarder->stop();
    EXPECT_THAT(lines(exitID), Contains(StartsWith("problem System DNS")));
    // With the routing table unreadable, each line has to say so rather than pass a verdict on
    // stale data.
    machine.routes->isUnreadable = true;
    EXPECT_THAT(lines(officeID), testing::Each(HasSubstr("route get did not respond")));
}

TEST_F(Probe, SessionsThatAreNotUpAreWarnings) {
    // Configured but not connected: the exit's report then has four lines, with none for the
    // system DNS.
    apply();
    EXPECT_THAT(lines(exitID), ElementsAre(StartsWith("ok"), HasSubstr("the packet will go to en0"),
                                           StartsWith("warning Exit DNS"), StartsWith("ok Direct")));
    EXPECT_EQ(report.summary, "Routes are in place, but the connection is not active.");
    turnOn(officeID);
    // The profile is switched on without a tunnel, so its address and its DNS server both end in a
    // blackhole rather than leak out through en0.
    EXPECT_THAT(lines(officeID), Contains(HasSubstr("blackhole: the packet will not bypass it")).Times(2));

    machine.routes->put(route("128.0.0.0/1", "utun9"));
    EXPECT_THAT(lines(exitID), Contains(HasSubstr("goes to utun9: another VPN takes this traffic")));
    EXPECT_THAT(report.summary, testing::EndsWith("way. Another VPN takes all Internet traffic: 128.0.0.0/1 → utun9."));
}

TEST_F(Probe, AnExitWithoutTheRelayIsAWarningAndTheRelayIsNotAsked) {
    // Written before connecting, so that the exit comes up without the relay.
    machine.files->write(machine.paths.noDNSProxyFile(), "", 0644);
    connectBoth();
    forwarder->isRunning = true; // would answer, if it were asked
    EXPECT_THAT(lines(exitID), Contains("warning System DNS 1.1.1.1: the relay is not used"));
    EXPECT_EQ(report.lines.back().label, "Direct to the Internet");
    EXPECT_EQ(report.summary, "Routes are in place, but the connection is not active.");
    EXPECT_THAT(takeFailures(), IsEmpty()) << "a warning is no problem";
}

TEST_F(Probe, AProfileWithLittleToGoBy) {
    // A host name that the fake network cannot resolve, no addresses and no DNS server: each line
    // is skipped with its own reason, and none counts as a problem.
    office().host = "vpn.example";
    office().addresses.clear();
    office().dnsServer.clear();
    apply();
    EXPECT_THAT(
        lines(officeID),
        ElementsAre("skipped FortiGate gateway -: name vpn.example did not resolve through the physical network DNS",
                    "skipped Profile address -: the profile has no addresses",
                    "skipped profile DNS -: the gateway did not send DNS, enter it manually"));

    machine.network->names["vpn.example"] = {ip("198.51.100.7")};
    // A public server is outside the profile's routes, so its way through en0 is noted but not
    // called wrong.
    office().dnsServer = "8.8.8.8";
    apply();
    connectInternal();
    EXPECT_THAT(lines(officeID), ElementsAre(StartsWith("ok FortiGate gateway 198.51.100.7"),
                                             "ok Domain address 10.77.0.1: into tunnel ppp0",
                                             HasSubstr("8.8.8.8: via physical interface en0. public or local")));
}

TEST_F(Probe, AnUnknownProfileIsRefused) {
    apply();
    EXPECT_EQ(refusal(Request::Probe{uuid(77)}), tr("Подключение не найдено"));
}

} // namespace
} // namespace nimbrel::test
