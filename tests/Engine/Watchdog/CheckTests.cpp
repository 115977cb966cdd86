/*
 * Drives the watchdog over a simulated machine and compares its records, written as "finding |
 * action", with the routes, session states and program launches that result. A test typically
 * connects one or both sessions, damages the fake network, route table or resolver files, and then
 * calls tick() or monitor() to see what is noticed and what is repaired. Time is moved by
 * queue.advance(), so limits are tested right on the boundary and just past it. The three suite
 * names are aliases of one fixture, so they share its helpers and differ only in how the tests are
 * grouped.
 */
#include "Engine/Internal/InternalLifecycle.h"
#include "WatchdogFixture.h"

namespace nimbrel::test {
namespace {

using Tick = WatchdogFixture;
using InternalChecks = WatchdogFixture;
using ExitChecks = WatchdogFixture;

// The list runs in check order, eight results for the office session and then seven for the exit.
// An equal list 300 s later, and none at 299 s, pins the interval between two reports of an
// unchanged healthy state.
TEST_F(Tick, LogsHealthySessionsOnceInFiveMinutesAndChangesNothing) {
    apply();
    connectExit();
    connectInternal();
    // Earlier records are thrown away first, and the queue is run after the tick so that results
    // delivered through it are in the list as well. The raw result field is read because a healthy
    // check has to be seen here too.
    auto results = [&] {
        takeRecords();
        inside().watchdog.tick();
        queue.runPending();
        return mapped(takeRecords(), &WatchdogRecord::result);
    };
    Lines healthy = results();
    EXPECT_THAT(
        healthy,
        ElementsAre("the tunnel is connected, reject is not needed", "openfortivpn is running (pid 1001)",
                    "tunnel is up", "ppp0: 10.200.0.2", "198.51.100.1 via en0", "routes via ppp0: 4", "files: 1",
                    "addresses: 1", "the exit is connected, reject is not needed", "routes bypassing the exit: 2",
                    "wireguard-go is running (pid 1000)", "utun5: 10.66.66.2", "last handshake 0 s ago",
                    "203.0.113.9 via en0", "the relay and the exit DNS are responding"));
    // Connecting has itself set routes and written files. Both logs are emptied here so that the
    // expectations at the end cover only the later ticks.
    machine.routes->takeChanges();
    machine.files->writes.clear();

    queue.advance(299);
    EXPECT_THAT(results(), IsEmpty());
    queue.advance(1);
    EXPECT_EQ(results(), healthy);
    EXPECT_THAT(machine.routes->takeChanges(), IsEmpty());
    EXPECT_THAT(machine.files->writes, IsEmpty());
}

TEST_F(Tick, PutsBackWhatVanishedOnlyWhileItsCheckIsOn) {
    struct Case {
        const char* destination;
        CheckKind check;
        const char* record;
    };
    for (auto [destination, check, record] : std::initializer_list<Case>{
             {"198.51.100.1", CheckKind::serverRoute,
              "the bypass /32 to 198.51.100.1 kept disappearing | the bypass route was restored"},
             {"203.0.113.9", CheckKind::serverRoute,
              "the bypass /32 to 203.0.113.9 kept disappearing | the bypass route was restored"},
             {"10.1.0.0/16", CheckKind::profileRoutes, "routes were disappearing: 10.1.0.0/16 | routes restored"},
             {"10.77.0.1", CheckKind::profileRoutes, "routes were disappearing: 10.77.0.1 | routes restored"},
             {"77.88.0.0/18", CheckKind::directRoutes, "routes were disappearing: 1 | route and resolver restored"},
             {"0.0.0.0/1", CheckKind::tunnelInterface, "0/1 and 128/1 via utun5 were disappearing | routes restored"},
         }) {
        SCOPED_TRACE(destination);
        configuration.watchdog.checks.set(check, false);
        // The first case connects both sessions. Later cases find them running and only apply the
        // changed configuration, which keeps the launch count at the end meaningful.
        if (inside().sessions.exit) {
            apply();
        } else {
            connectBoth();
        }
        auto whole = machine.routes->specs();
        machine.routes->erase(net(destination));
        EXPECT_THAT(tick(), IsEmpty());
        // This also proves that the erase really removed something. Without it, a destination
        // missing from the start would let the case pass for nothing.
        EXPECT_NE(machine.routes->specs(), whole);

        configuration.watchdog.checks.set(check, true);
        apply();
        EXPECT_THAT(tick(), ElementsAre(record));
        EXPECT_EQ(machine.routes->specs(), whole);
    }
    // One program for each session, both from connectBoth(): restoring a route must not restart
    // anything.
    EXPECT_EQ(launches(), 2U);
}

// A table that cannot be read must not be taken for an empty one. Otherwise every route would look
// lost, and the watchdog would add routes or stop a session on no evidence.
TEST_F(Tick, JudgesNoRouteWhileTheTableIsUnreadable) {
    connectBoth();
    machine.routes->isUnreadable = true;
    machine.routes->takeChanges();
    EXPECT_THAT(tick(), ElementsAre(HasSubstr("ledger.json")));
    EXPECT_THAT(machine.routes->takeChanges(), IsEmpty());
    EXPECT_EQ(shown(exitID).status, connected);
    EXPECT_EQ(shown(officeID).status, connected);

    machine.network->interfaces.erase("ppp0");
    EXPECT_THAT(tick(), ElementsAre(StartsWith("interface ppp0 is missing"))) << "the other checks go on";
}

// With the interfaces and routes gone, the route lookup gives no answer at all. That names no
// other interface as the owner of the route, so neither session may end as a conflict.
TEST_F(Tick, NoRouteToAServerIsAFailureButNoConflict) {
    connectBoth();
    refuseRoutesTo("");
    machine.network->interfaces.clear();
    for (const RouteSpec& spec : machine.routes->specs()) machine.routes->erase(spec.destination);
    EXPECT_THAT(tick(), Contains("route get did not respond | nothing").Times(2));
    EXPECT_NE(shown(officeID).status, foreignVPNConflict);
    EXPECT_NE(shown(exitID).status, foreignVPNConflict);
}

// Losing the physical network takes the en0 routes away and makes their return impossible, which
// resembles the refusal another VPN causes. The absent network has to be considered first, because
// a conflict ends the retries and the session would not come back with the cable.
TEST_F(Tick, APulledCableIsNotTakenForAnotherVPN) {
    connectBoth();
    machine.network->physical.reset();
    machine.routes->eraseInterface("en0");
    refuseRoutesTo("192.168.1.1");
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(shown(officeID).status, connected);

    // Nor by a start that comes before the monitor has looked.
    inside().internals.hardRestart(internalSession());
    queue.runPending();
    // The server route cannot be set at this point either, but the session must go on waiting
    // instead of ending in foreignVPNConflict.
    EXPECT_EQ(shown(officeID).status, reconnecting);
    monitor();

    // The network returns and routes are accepted again. The monitor runs once without the network
    // and once with it, after which the tunnel comes up with its server route on en0.
    machine.network->physical = homeNetwork();
    machine.routes->fault = {};
    monitor();
    bringUpTunnel(officeID);
    EXPECT_EQ(shown(officeID).status, connected);
    EXPECT_EQ(pathTo("198.51.100.1"), "en0");
}

// Two checks fail in each session during the same pass. The first schedules the recovery and the
// second only notes that one is under way, so attempts are not counted twice and no second restart
// is queued.
TEST_F(Tick, GivesEachSessionOneRecovery) {
    office().checkOverrides.set(CheckKind::tcpProbe, CheckOverride::on);
    machine.network->silent = {ip("10.1.0.1")};
    connectBoth();
    wireGuard->serverAnswers = false;
    queue.advance(180);
    // Replacing the whole map leaves ppp0 without an address and removes utun5. Together with the
    // silent TCP target and the 180 s without a handshake, that makes two faults for each session.
    machine.network->interfaces = {{"ppp0", {}}};

    EXPECT_THAT(tick(), ElementsAre("ppp0 without an address | hard restart in 2 s, attempt 1",
                                    "no TCP connection to 10.1.0.1:3389 within 3 s | already being restored",
                                    "interface utun5 is missing or has no address | soft reconnect in 2 s, attempt 1",
                                    "no handshake for 180 s | already being restored"));
    // A tick before the 2 s are over reports the pending attempt with the same number, neither
    // postponing it nor counting a new one.
    EXPECT_THAT(tick(), Contains("ppp0 without an address | already scheduled: attempt 1 in 2 s"));

    wireGuard->serverAnswers = true;
    queue.advance(2);
    bringUpTunnel(officeID);
    EXPECT_THAT(tick(), IsEmpty());
    // Two launches came from connecting and the third from the office's hard restart. The exit's
    // soft reconnect starts no new program.
    EXPECT_EQ(launches(), 3U);
    EXPECT_EQ(shown(exitID).status, connected);
}

TEST_F(Tick, ASessionThatWaitsShowsItsRejectRoutesAndItsRetry) {
    connectBoth();
    programOf(officeID).exit(1);
    wireGuard->program->exit(1);
    queue.advance(1);
    machine.routes->erase(net("10.1.0.0/16"));
    EXPECT_THAT(
        tick(),
        ElementsAre("reject routes were disappearing: 1 | set again", "no process | waiting for attempt 1: in 1 s",
                    StartsWith("the exit is not connected"), "no process | waiting for attempt 1: in 1 s"));
    EXPECT_EQ(pathTo("10.1.2.3"), "reject");
    // The waiting lines are not repeated on the next tick. What remains is the state of the reject
    // routes, three of them again after the repair.
    EXPECT_THAT(tick(), ElementsAre("the tunnel is not connected | reject for profile addresses: 3"));
}

// Dropping the process from the session leaves no exit event to react to, so only the tick can
// find that it is gone. Both sessions then restart after 2 s, giving 2 + 2 = 4 launches.
TEST_F(Tick, RestartsProgramsThatEndedUnnoticed) {
    connectBoth();
    internalSession().process.reset();
    exitSession().process.reset();
    EXPECT_THAT(tick(), ElementsAre("no openfortivpn process | no process: hard restart in 2 s, attempt 1",
                                    "no wireguard-go process | no process: hard restart in 2 s, attempt 1"));
    queue.advance(2);
    EXPECT_EQ(launches(), 4U);
}

TEST_F(InternalChecks, ATickThatOvertakesARefusedPasswordDoesNotRetryIt) {
    apply();
    turnOn(officeID);
    programOf(officeID).print("ERROR:  Could not authenticate to gateway. Please check the password.");
    programOf(officeID).exit(1);
    // This tick comes before the queue is advanced, when the program has already ended. It must
    // not turn a refused password into an ordinary crash with a retry: 100 s later there is still
    // one launch.
    tick();
    queue.advance(100);
    EXPECT_EQ(shown(officeID).status, authFailed);
    EXPECT_EQ(launches(), 1U);
}

TEST_F(InternalChecks, AStartMayTake45Seconds) {
    apply();
    turnOn(officeID);
    // The limit is exclusive: at exactly 45 s the start is still only reported as not connected,
    // and at 45.1 s it is restarted.
    queue.advance(45);
    EXPECT_THAT(tick(), ElementsAre(StartsWith("the tunnel is not connected")));
    queue.advance(0.1);
    EXPECT_THAT(tick(), ElementsAre("no “Tunnel is up” 45 s after the start | hard restart in 2 s, attempt 1"));
}

// Another interface holds the route to the gateway and the session's own route is refused, which
// together make a conflict. The resolver entries are removed as well, yet a single record is
// expected: once the session has ended, its remaining checks stay silent.
TEST_F(InternalChecks, AGatewayRouteHeldByAnotherVPNEndsTheSession) {
    connectBoth();
    machine.routes->put(route("198.51.100.1", "utun9"));
    refuseRoutesTo("192.168.1.1");
    machine.splitDNS->entries.clear();
    EXPECT_THAT(tick(), ElementsAre(HasSubstr("conflict with another VPN, no retries")));
    EXPECT_EQ(shown(officeID).status, foreignVPNConflict);

    // Ten minutes are far beyond the usual 2 s delay, so two launches in total show that no retry
    // was left scheduled.
    queue.advance(600);
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(launches(), 2U);
}

// The same refusal is judged in two ways. Without ppp0 it follows from the missing interface and a
// restart can help; with ppp0 present something else must be holding the route. The interface
// check is turned off so that it does not report the missing ppp0 itself.
TEST_F(InternalChecks, ARefusedProfileRouteIsAConflictOnlyWhileTheInterfaceIsUp) {
    configuration.watchdog.checks.set(CheckKind::tunnelInterface, false);
    connectBoth();
    machine.routes->erase(net("10.1.0.0/16"));
    refuseRoutesTo("ppp0");
    auto interfaces = machine.network->interfaces;
    machine.network->interfaces.erase("ppp0");
    EXPECT_THAT(tick(), ElementsAre("interface ppp0 is missing, route 10.1.0.0/16 → ppp0 did not come up: refused | "
                                    "hard restart in 2 s, attempt 1"));
    machine.network->interfaces = interfaces;
    // The clock has not moved, so the restart scheduled above is still pending when the conflict
    // is found.
    EXPECT_THAT(tick(), ElementsAre(StartsWith("route 10.1.0.0/16 → ppp0 does not come up: refused | conflict")));
}

// The gateway is reached through utun5 here, so its route disappears along with the exit. The
// office has to wait for the exit's own recovery instead of blaming another VPN.
TEST_F(InternalChecks, AGatewayBehindAnExitThatHasJustDiedIsNoConflict) {
    office().viaExit = true;
    connectBoth();
    machine.network->interfaces.erase("utun5");
    machine.routes->eraseInterface("utun5");
    refuseRoutesTo("utun5");
    EXPECT_THAT(tick(), Contains(HasSubstr("nothing goes to gateway 198.51.100.1 | waiting for the exit")));
    EXPECT_NE(shown(officeID).status, foreignVPNConflict);
    EXPECT_EQ(shown(exitID).status, reconnecting);
    EXPECT_EQ(exitSession().attempts, 1) << "the fresh handshake does not undo the recovery";
}

TEST_F(InternalChecks, ASilentGatewayIsRedialledTwiceWhateverTheSettings) {
    office().singleDevice = true;
    configuration.watchdog.recoveryAction = RecoveryAction::routesOnly;
    connectBoth();
    // Five packets sent and none received in 25 s mark a silent gateway. The outgoing count
    // matters, as a tunnel that sends nothing may simply be idle.
    auto staySilent = [&] {
        machine.network->traffic["ppp0"].outputPackets = 5;
        queue.advance(25);
        return tick();
    };
    for (int restart = 1; restart <= 2; ++restart) {
        EXPECT_THAT(staySilent(),
                    ElementsAre(testing::AllOf(StartsWith("no packet arrived from the gateway in 25 s, 5 sent"),
                                               HasSubstr("| hard restart in"))));
        // A second tick during the delay must not use up another of the two allowed restarts.
        if (restart == 1) EXPECT_THAT(tick(), ElementsAre(HasSubstr("already scheduled")));
        EXPECT_EQ(internalSession().silentRestarts, restart);
        // Waits exactly until the scheduled moment, taken from the session, so the loop does not
        // depend on how long the delay of each attempt is.
        queue.advance(internalSession().retryAt.value() - queue.clock.now());
        bringUpTunnel(officeID);
    }
    // The third silence finds the limit of two used up: nothing is restarted, and the user gets a
    // note instead.
    EXPECT_THAT(staySilent(), ElementsAre(HasSubstr("has already been done (2 of 2)")));
    EXPECT_THAT(shown(officeID).silenceNote, Optional(HasSubstr("does not deliver")));

    // A single incoming packet is enough to clear both the count and the note, so a later silence
    // gets its two restarts again.
    machine.network->traffic["ppp0"].inputPackets = 1;
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(internalSession().silentRestarts, 0);
    EXPECT_EQ(shown(officeID).silenceNote, std::nullopt);
}

TEST_F(InternalChecks, ResolverFilesAreWrittenAgainUnlessForeign) {
    connectBoth();
    machine.splitDNS->entries.clear();
    EXPECT_THAT(tick(), ElementsAre("the file is missing or has a different DNS: corp1.example | written again"));
    EXPECT_TRUE(machine.splitDNS->entries.contains(domain("corp1.example")));

    // A missing file is written again, but one that belongs to somebody else is only reported. The
    // same holds when the resolver cannot be used at all.
    machine.splitDNS->foreign = {domain("corp1.example")};
    EXPECT_THAT(tick(), ElementsAre(StartsWith("foreign file: /etc/resolver/corp1.example | nothing")));
    machine.splitDNS->unavailable = "no resolver";
    EXPECT_THAT(tick(), ElementsAre("no resolver | nothing"));
}

TEST_F(InternalChecks, DomainsAreFollowedAndALongSilenceOfTheirDNSRestarts) {
    connectBoth();
    machine.network->names["corp1.example"] = {ip("10.77.0.2")};
    queue.advance(30);
    EXPECT_THAT(tick(), ElementsAre("A addresses changed: 10.77.0.1, 10.77.0.2 | /32 routes updated"));
    EXPECT_EQ(pathTo("10.77.0.2"), "ppp0");

    // Domains are checked every 30 s and the last answer was at this moment. The check 30 s later
    // fails and keeps the old routes; 60 s is exactly two periods and still passes; 60.5 s is more
    // than two and brings the hard restart.
    machine.network->silent = {ip("10.1.0.53")};
    queue.advance(30);
    EXPECT_THAT(tick(), ElementsAre("does not resolve: corp1.example | old /32 routes kept until they expire"));
    queue.advance(30);
    EXPECT_THAT(tick(), IsEmpty());
    queue.advance(0.5);
    EXPECT_THAT(tick(), ElementsAre(StartsWith("DNS 10.1.0.53 has been silent for more than two periods | hard")));
}

TEST_F(InternalChecks, TheTCPProbeOfAnEarlierConnectionIsDropped) {
    office().checkOverrides.set(CheckKind::tcpProbe, CheckOverride::on);
    connectBoth();
    EXPECT_EQ(internalSession().tcpProbeResult, true);

    // The watchdog is called directly and the queue runs only after the restart, so the probe's
    // answer arrives for a connection that no longer exists. It must leave no result behind, and
    // the in-flight flag must be clear or the new connection could not be probed.
    inside().watchdog.tick();
    inside().internals.hardRestart(internalSession());
    queue.runPending();
    EXPECT_EQ(internalSession().tcpProbeResult, std::nullopt);
    EXPECT_FALSE(internalSession().tcpProbeInFlight);
}

// Turning off every exit check does not turn off conflict detection. Only the exit ends, the
// office stays connected, and the next tick does not report the conflict again.
TEST_F(ExitChecks, AForeignFullTunnelStopsTheExitEvenWithEveryCheckOff) {
    for (CheckKind check : checks(ProfileKind::exit)) configuration.watchdog.checks.set(check, false);
    connectBoth();
    machine.routes->put(route("0.0.0.0/0", "utun9"));
    EXPECT_THAT(tick(), ElementsAre(StartsWith("a foreign full-tunnel route appeared: default → utun9 | conflict")));
    EXPECT_EQ(shown(exitID).status, foreignVPNConflict);
    EXPECT_EQ(shown(officeID).status, connected);
    EXPECT_THAT(tick(), IsEmpty());
}

TEST_F(ExitChecks, AHalfThatCannotBePutBackIsAConflict) {
    connectBoth();
    machine.routes->erase(IPv4Network::upperHalf);
    refuseRoutesTo("utun5");
    EXPECT_THAT(tick(), ElementsAre(StartsWith("route 128.0.0.0/1 → utun5 does not come up: refused | conflict")));
}

TEST_F(ExitChecks, AMissingOrStaleHandshakeReconnects) {
    wireGuard->serverAnswers = false;
    apply();
    turnOn(exitID);
    // A first handshake may take 20 s inclusive, so 20.1 s is the first moment that counts as a
    // failure.
    queue.advance(20);
    EXPECT_THAT(tick(), IsEmpty());
    queue.advance(0.1);
    EXPECT_THAT(tick(), ElementsAre("no handshake yet | soft reconnect in 2 s, attempt 1"));

    // The server answers before the scheduled reconnect, and the tick accepts the handshake at
    // once. The next 5 s then pass the moment for which that reconnect was planned.
    wireGuard->serverAnswers = true;
    tick();
    EXPECT_EQ(shown(exitID).status, connected);
    queue.advance(5);
    tick();

    wireGuard->serverAnswers = false;
    // The age is counted from when the server stopped answering: 179.9 s is accepted, 179.9 + 0.2
    // = 180.1 s is stale.
    queue.advance(179.9);
    EXPECT_THAT(tick(), IsEmpty());
    queue.advance(0.2);
    EXPECT_THAT(tick(), ElementsAre(StartsWith("no handshake for 180 s | soft reconnect")));
}

TEST_F(ExitChecks, ATunnelThatBringsNothingInWhileItsHandshakesGoOnReconnects) {
    connectBoth();
    auto counters = [&](std::uint64_t in, std::uint64_t out) {
        machine.network->traffic["utun5"] = {.inputPackets = in, .outputPackets = out};
    };
    counters(100, 100);
    EXPECT_THAT(tick(), IsEmpty());
    queue.advance(15);
    counters(100, 200);
    EXPECT_THAT(tick(), IsEmpty());
    // The packet is seen by the tick at 30 s, and the silence is counted from there. At 40 s only
    // one packet has been sent since, so the tunnel is idle; at 55 s a hundred have, and 55 - 30
    // gives the 25 s of the record.
    counters(101, 300);
    queue.advance(15);
    EXPECT_THAT(tick(), IsEmpty()) << "something came: the silence starts anew";
    queue.advance(10);
    counters(101, 301);
    EXPECT_THAT(tick(), IsEmpty()) << "hardly anything sent: an idle tunnel";
    queue.advance(15);
    counters(101, 400);
    machine.network->deadInterfaces.insert("utun5");
    EXPECT_THAT(tick(), IsEmpty()) << "an echo through the tunnel is asked first";
    EXPECT_THAT(tick(),
                ElementsAre("handshakes go on, but nothing has come out of utun5 for 25 s | soft reconnect in 2 s, "
                            "attempt 1"));
}

/// Between the ticks, however long their period, and whatever the age of the handshakes.
TEST_F(ExitChecks, AnExitThatCarriesNothingBackFor20SecondsIsReconnectedBetweenTheTicks) {
    connectBoth();
    // Adds outgoing packets and lets the monitor look every 3 s, so 60 s are 20 steps. Records
    // that do not name utun5 are left out, as the missing network may bring others.
    auto silence = [&](std::uint64_t sentEachStep, Seconds seconds) {
        Lines records;
        for (Seconds passed = 0; passed < seconds; passed += 3) {
            machine.network->traffic["utun5"].outputPackets += sentEachStep;
            queue.advance(3);
            append(records, filtered(monitor(), [](const std::string& record) {
                       return record.find("utun5") != std::string::npos;
                   }));
        }
        return records;
    };
    machine.network->traffic["utun5"] = {.inputPackets = 100, .outputPackets = 100};
    EXPECT_THAT(silence(0, 60), IsEmpty()) << "an idle tunnel";
    EXPECT_THAT(silence(10, 60), IsEmpty()) << "what went in may be queries to a silent DNS: an echo comes back";
    machine.network->deadInterfaces.insert("utun5");
    machine.network->physical.reset();
    EXPECT_THAT(silence(10, 60), IsEmpty()) << "without a network nothing comes back through any tunnel";
    machine.network->physical = homeNetwork();
    // This packet is first seen at the 3 s step. After 24 s the silence is therefore 21 s and
    // brings no record yet; the next step, at 27 s, makes it the 24 s that the record names.
    machine.network->traffic["utun5"].inputPackets = 101;
    EXPECT_THAT(silence(10, 24), IsEmpty());
    EXPECT_THAT(silence(10, 3),
                ElementsAre("handshakes go on, but nothing has come out of utun5 for 24 s | soft reconnect in 2 s, "
                            "attempt 1"));
}

TEST_F(ExitChecks, TheDirectListReportsItsWorstNewsFirst) {
    machine.files->write(machine.paths.noDNSProxyFile(), "", 0644);
    connectBoth();
    machine.network->names["direct.example"] = {ip("77.99.0.2")};
    queue.advance(30);
    tick();
    EXPECT_EQ(pathTo("77.99.0.2"), "en0");

    machine.routes->erase(net("77.88.0.0/18"));
    machine.splitDNS->entries.erase(domain("direct.example"));
    // Lost routes and a lost resolver entry share one record and come before the news of changed
    // addresses, which is held back until the next tick instead of being dropped.
    EXPECT_THAT(tick(), ElementsAre(StartsWith("routes were disappearing: 1; resolver: direct.example |")));
    EXPECT_THAT(tick(), ElementsAre("domain addresses changed | /32 routes updated"));
    EXPECT_THAT(tick(), IsEmpty());

    machine.network->silent = {ip("192.168.1.1")};
    queue.advance(30);
    tick();
    EXPECT_THAT(tick(), ElementsAre("physical network DNS did not respond: direct.example | old /32 routes kept"));
    machine.routes->erase(net("77.88.0.0/18"));
    // A refused route of the direct list is only retried, unlike a refused profile route or half
    // of the full tunnel, which ends its session.
    refuseRoutesTo("192.168.1.1");
    EXPECT_THAT(tick(), ElementsAre(StartsWith("route 77.88.0.0/18 → 192.168.1.1 does not come up: refused | retry")));
}

} // namespace
} // namespace nimbrel::test
