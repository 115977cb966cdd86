/*
 * Drives the watchdog's monitoring pass by hand and checks what it does once the network moves,
 * vanishes or returns, and after a foreign routing rule, a DNS change, a sleep or a shutdown. A
 * test alters the fake machine, calls monitor(), compares the records and then looks at routes,
 * peers and program launches. The tests built on Timers leave the timers running instead, and
 * measure in fake seconds when the tick comes.
 */
#include "Engine/NetworkView.h"
#include "WatchdogFixture.h"

namespace nimbrel::test {
namespace {

using testing::Each;

struct Monitor : WatchdogFixture {
    // Alters the fake machine alone; a test then lets the engine find the move through monitor()
    // or networkChanged().
    void moveToCafe() {
        IPv4Address address = ip("172.20.0.7");
        IPv4Address router = ip("172.20.0.1");
        machine.network->physical = {"service-1", "Wi-Fi", "en0", address, {address, 24}, router, {router}, {router}};
    }

    /// Leaves the office waiting a minute for its next attempt.
    void failRepeatedly() {
        internalSession().attempts = 5;
        programOf(officeID).exit(1);
        queue.runPending();
    }
};

TEST_F(Monitor, AMoveTakesTheRoutesAndBothSessionsAlong) {
    connectBoth();
    FakeProgram& old = programOf(officeID);
    // A program that ignores the request to end keeps its restart unfinished, so the second pass
    // below can show whether it would restart the session again.
    old.exitsOnTerminate = false;
    moveToCafe();
    ask(Request::Probe{officeID}); // must not hide the move

    EXPECT_THAT(monitor(), ElementsAre(HasSubstr("172.20.0.1 | bypass routes moved to the new network"),
                                       testing::AllOf(HasSubstr("192.168.1.10"), HasSubstr("| hard restart"))));
    for (const char* bypassing : {"198.51.100.1", "203.0.113.9", "77.88.0.0/18", "77.99.0.1"}) {
        EXPECT_TRUE(machine.routes->contains(route(bypassing, "172.20.0.1"))) << bypassing;
    }
    // connectBoth() sets one peer and the move sets the second.
    EXPECT_EQ(wireGuard->peers.size(), 2U);
    EXPECT_THAT(monitor(), IsEmpty()) << "a program that is slow to end is restarted once";

    // The old program gets these five seconds to end, then is killed; after that the new session
    // binds to the café address.
    queue.advance(5);
    EXPECT_TRUE(old.wasKilled);
    EXPECT_EQ(internalSession().localAddress, ip("172.20.0.7"));
}

TEST_F(Monitor, ASessionThroughTheExitStaysThroughAMove) {
    office().viaExit = true;
    connectBoth();
    moveToCafe();
    // A hard restart would add a second record, as it does in the test above.
    EXPECT_THAT(monitor(), testing::SizeIs(1));
    EXPECT_EQ(shown(officeID).status, connected);
}

TEST_F(Monitor, ARuleAheadOfOursShowsTheSessionsNotConnectedAndIsNamedOnceForEach) {
    connectBoth();
    EXPECT_FALSE(machine.fence->packets.empty()) << "the packet filter's layer follows the sessions";
    EXPECT_EQ(machine.fence->packets.zones.at(0).tunnel, "ppp0");

    machine.fence->foreignRule = "100: lookup 4242";
    EXPECT_THAT(monitor(),
                testing::AllOf(testing::SizeIs(2), Each(HasSubstr("rule “100: lookup 4242” sends traffic past"))));
    for (UUID id : {officeID, exitID}) {
        EXPECT_EQ(shown(id).status, reconnecting);
        EXPECT_THAT(shown(id).detail, Optional(std::string("100: lookup 4242")));
    }
    EXPECT_THAT(monitor(), IsEmpty()) << "once";
    // tick() also drains the queue, so a good result from the tunnel check has its chance to
    // overwrite the status.
    tick();
    EXPECT_EQ(shown(exitID).status, reconnecting) << "a tick that finds the tunnel well does not hide it";

    machine.fence->foreignRule.reset();
    EXPECT_THAT(monitor(), testing::AllOf(testing::SizeIs(2), Each(HasSubstr("traffic goes through"))));
    for (UUID id : {officeID, exitID}) EXPECT_EQ(shown(id).status, connected);
}

TEST_F(Monitor, OtherDNSServersAreTakenOverQuietly) {
    connectBoth();
    // Drops the lookups made while connecting, so that the next take() holds those caused by the
    // DNS change alone.
    machine.network->queries.take();
    machine.network->physical->dnsServers = {ip("127.0.0.1")};
    EXPECT_THAT(monitor(), IsEmpty());
    queue.runPending();
    EXPECT_THAT(machine.network->queries.take(), IsEmpty()) << "the exit's own change is no news";
    EXPECT_EQ(inside().network.physical, machine.network->physical);

    // A server learned through DHCP, unlike the loopback one above, gets a route past the tunnel,
    // while the exit keeps its one peer.
    machine.network->physical->dhcpDNSServers = {ip("77.1.1.1")};
    EXPECT_THAT(monitor(), IsEmpty());
    EXPECT_EQ(pathTo("77.1.1.1"), "en0");
    EXPECT_EQ(wireGuard->peers.size(), 1U);
}

TEST_F(Monitor, AReturningNetworkStartsWhoeverWaits) {
    connectBoth();
    machine.network->physical.reset();
    EXPECT_THAT(monitor(), ElementsAre(HasSubstr("→ none | waiting for the network")));
    EXPECT_EQ(wireGuard->peers.size(), 1U);
    failRepeatedly();
    wireGuard->program->exit(1);
    queue.runPending();

    machine.network->physical = homeNetwork();
    monitor();
    // Two launches from connectBoth() and one more for each of the two sessions that ended while
    // there was no network.
    EXPECT_EQ(launches(), 4U);
}

TEST_F(Monitor, AWakeShortensTheBackOffAndChecksEverythingASecondLater) {
    connectBoth();
    failRepeatedly();
    machine.routes->erase(IPv4Network::lowerHalf);
    EXPECT_THAT(monitor(), IsEmpty());

    // The clock jumps an hour without a timer running, which the next pass takes for a wake.
    queue.clock.sleep(3600);
    EXPECT_THAT(monitor(), ElementsAre(HasSubstr("| all checks in 1 s")));
    EXPECT_EQ(internalSession().attempts, 1);
    EXPECT_EQ(launches(), 3U);
    EXPECT_EQ(pathTo("8.8.8.8"), "en0");
    queue.advance(1);
    EXPECT_EQ(pathTo("8.8.8.8"), "utun5");
}

TEST_F(Monitor, NothingComesBackAfterTheShutdown) {
    // Taken before anything is configured, so the final comparison also proves that the shutdown
    // removed every route of the sessions.
    auto untouched = machine.routes->specs();
    connectBoth();
    engine->wake();
    shutdown();
    moveToCafe();
    engine->networkChanged();
    queue.advance(60);
    EXPECT_EQ(machine.routes->specs(), untouched);
}

struct Timers : WatchdogFixture {
    Timers() {
        // Calls configure() directly, because apply() would stop the very timers under test.
        configure(configuration);
        connectInternal();
    }

    /// A tick shows by putting a route back.
    int secondsToNextTick() {
        // The route is erased without telling the watchdog of a loss, so its return marks a tick.
        // A result of 400 is the cap and means that none came.
        machine.routes->erase(net("10.1.0.0/16"));
        int seconds = 0;
        for (; seconds < 400 && pathTo("10.1.2.3") != "ppp0"; ++seconds) queue.advance(1);
        return seconds;
    }
};

TEST_F(Timers, KeepTheirPhaseUntilAPeriodChanges) {
    queue.advance(1);
    EXPECT_EQ(shown(officeID).ping, PingState(Ping::Reply{12}));
    machine.network->physical->serviceName = "Renamed";
    queue.advance(2);
    EXPECT_EQ(inside().network.physical, machine.network->physical);

    configuration.watchdog.recoveryAction = RecoveryAction::hard;
    configure(configuration);
    // Three seconds of the 15 have passed, and a configuration with the same period leaves the
    // remaining 12 alone.
    EXPECT_EQ(secondsToNextTick(), 12);
    EXPECT_EQ(secondsToNextTick(), 15);

    queue.advance(3);
    configuration.watchdog.periodSeconds = 16;
    configure(configuration);
    // A changed period starts counting afresh: had the phase been kept, the three seconds gone
    // would leave 13.
    EXPECT_EQ(secondsToNextTick(), 16);
}

TEST_F(Timers, FollowAStagedPeriodOnceTheConfigurationIsApplied) {
    configuration.watchdog.periodSeconds = 60;
    EXPECT_EQ(refusal(Request::StageRemote{configuration, sampleSecrets()}), "");
    EXPECT_EQ(secondsToNextTick(), 15);
    configure(configuration);
    EXPECT_EQ(secondsToNextTick(), 60);
}

TEST_F(Timers, ComeBackWithTheFirstConfigurationAfterAnUninstall) {
    EXPECT_EQ(refusal(Request::PrepareUninstall{}), "");
    connectInternal();
    // The cap: after the uninstall no tick comes, even with a session connected.
    EXPECT_EQ(secondsToNextTick(), 400);
    configure(configuration);
    EXPECT_EQ(secondsToNextTick(), 15);
}

} // namespace
} // namespace nimbrel::test
