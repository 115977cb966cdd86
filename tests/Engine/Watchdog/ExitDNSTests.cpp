/*
 * Checks how the exit keeps names resolving: when its local DNS relay is kept, restarted or given
 * up for direct DNS, and how it returns. Faults are set on the fake forwarder, a tick starts the
 * probe, and after a restart the clock has to move one second before the verdict is recorded. The
 * last tests turn to the log of slow and failed queries and to system DNS settings that were
 * overwritten or could not be restored.
 */
#include "Engine/Exit/ExitLifecycle.h"
#include "WatchdogFixture.h"

namespace nimbrel::test {
namespace {

// The constructor connects both sessions, so a test body starts with the relay running and the
// system DNS pointing at it.
struct ExitDNSWatch : WatchdogFixture {
    ExitDNSWatch() { connectBoth(); }

    const Lines& systemDNS() { return (*machine.settings)["Wi-Fi"].dns; }

    void expectFallBack() {
        EXPECT_EQ(shown(exitID).exitDNS, ExitDNSMode::direct);
        EXPECT_THAT(shown(exitID).warnings,
                    ElementsAre(HasSubstr("returned directly to 1.1.1.1 until it responds again")));
        EXPECT_THAT(systemDNS(), ElementsAre("1.1.1.1"));
        EXPECT_TRUE(machine.splitDNS->entries.contains(domain("direct.example")));
        EXPECT_FALSE(forwarder->isRunning);
        EXPECT_THAT(tick(), IsEmpty());
    }
    /// The relay answers again, and the next check goes back to it.
    void expectBackOnceItAnswers() {
        forwarder->answersLocally = true;
        queue.advance(10);
        tick();
        EXPECT_EQ(shown(exitID).exitDNS, ExitDNSMode::relay);
        EXPECT_THAT(shown(exitID).warnings, IsEmpty());
        EXPECT_THAT(systemDNS(), ElementsAre("127.0.0.1"));
    }

    // Both begin with the same finding and differ in the action: a restart comes first, and direct
    // DNS follows only if that did not help.
    const std::string restarting = "the relay does not respond on 127.0.0.1:53 | restarting the relay";
    const std::string givingUp = "the relay does not respond on 127.0.0.1:53 | direct exit DNS";
};

TEST_F(ExitDNSWatch, ASilentUpstreamWarnsFromTheSecondCheckUntilItAnswers) {
    // An empty delay means that the upstream gives no answer. The relay itself still works, so it
    // is not restarted: startCount stays at 1, and the warning waits for a second failure in a
    // row.
    forwarder->upstreamDelay.reset();
    EXPECT_THAT(tick(), ElementsAre("exit DNS 1.1.1.1 does not respond via utun5 | nothing"));
    EXPECT_THAT(shown(exitID).warnings, IsEmpty());
    tick();
    EXPECT_THAT(shown(exitID).warnings, ElementsAre(HasSubstr("does not respond through the tunnel")));

    forwarder->upstreamDelay = 0.1;
    tick();
    EXPECT_THAT(shown(exitID).warnings, IsEmpty());
    EXPECT_EQ(forwarder->startCount, 1);
}

TEST_F(ExitDNSWatch, AStoppedRelayComesBackWithItsZonesAndSharedNetworks) {
    // The shared address reaches the relay through monitor(). After the restart it must be there
    // again together with the direct zones, or the guests and the direct domains would lose their
    // DNS.
    sharingNAT->sharedAddresses = {ip("192.168.2.1")};
    monitor();
    forwarder->stop();
    EXPECT_THAT(tick(), ElementsAre(restarting));
    queue.advance(1);
    EXPECT_THAT(takeRecords(), ElementsAre(testing::Field(&WatchdogRecord::ok, true)));
    EXPECT_TRUE(forwarder->directZones);
    EXPECT_EQ(forwarder->sharedAddresses, sharingNAT->sharedAddresses);
    EXPECT_THAT(systemDNS(), ElementsAre("127.0.0.1"));
}

TEST_F(ExitDNSWatch, ARelayThatStaysSilentIsGivenUp) {
    forwarder->answersLocally = false;
    forwarder->readsProbe = false;
    EXPECT_THAT(tick(), ElementsAre(restarting));
    // The restarted relay is still being tested, so this tick must not start a second restart.
    tick();
    EXPECT_EQ(forwarder->restartCount, 1) << "one check at a time";
    EXPECT_EQ(forwarder->startCount, 1) << "its sockets are handed over";
    queue.advance(1);
    EXPECT_THAT(takeFailures(), ElementsAre(givingUp));
    expectFallBack();
}

TEST_F(ExitDNSWatch, ARelayThatReadsItsProbeButCannotAnswerIsRestartedAndGivenUp) {
    // The relay still reads the probe here, but reading it alone does not count as being busy, so
    // it gets the same restart and the same end as one that reads nothing.
    forwarder->answersLocally = false;
    EXPECT_THAT(tick(), ElementsAre(restarting));
    EXPECT_EQ(forwarder->restartCount, 1);
    queue.advance(1);
    EXPECT_THAT(takeFailures(), ElementsAre(givingUp));
    expectFallBack();
}

TEST_F(ExitDNSWatch, ABusyRelayIsNeverRestartedThoughAFloodCrowdsItsProbeOut) {
    forwarder->answersLocally = false;
    // Taking other queries during the probe shows that the relay is working, even if the probe
    // gets no answer. Restarting it under such a load would only interrupt those queries.
    forwarder->takenDuringProbe = 300;
    forwarder->listeners.front().dropped = 7;
    for (int check = 0; check < 3; ++check) {
        EXPECT_THAT(tick(), IsEmpty());
        queue.advance(10);
    }
    EXPECT_EQ(forwarder->restartCount, 0);
    EXPECT_EQ(shown(exitID).exitDNS, ExitDNSMode::relay);

    // Busy still after a restart that a silent moment brought: the relay is kept.
    forwarder->takenDuringProbe = 0;
    EXPECT_THAT(tick(), ElementsAre(restarting));
    forwarder->takenDuringProbe = 5;
    queue.advance(1);
    auto records = mapped(takeRecords(), [](const WatchdogRecord& record) { return record.result; });
    // Six are the five other queries and the probe itself. The 7 drops set earlier are not in the
    // figure, which covers the probe only.
    EXPECT_THAT(records, ElementsAre("the relay is busy: 6 taken, 0 answered, 0 dropped by the system"));
    EXPECT_EQ(shown(exitID).exitDNS, ExitDNSMode::relay);
}

TEST_F(ExitDNSWatch, AReconnectInTheMiddleOfAFloodKeepsTheBusyRelayAndASilentOneIsTriedAgain) {
    // The 2.1 s leave time for the exit to connect again and for the relay to be judged, so each
    // call ends with the choice of DNS mode already made.
    auto reconnect = [&] {
        inside().exit.hardRestartExit(exitSession());
        queue.advance(2.1);
        EXPECT_EQ(shown(exitID).status, ConnectionStatus::connected);
    };
    forwarder->answersLocally = false;
    forwarder->takenDuringProbe = 300;
    reconnect();
    EXPECT_EQ(shown(exitID).exitDNS, ExitDNSMode::relay);
    EXPECT_TRUE(forwarder->isRunning) << "no address of the relay is left free";
    EXPECT_THAT(systemDNS(), ElementsAre("127.0.0.1"));

    // Without other traffic the silence now counts against the relay, and the reconnect ends with
    // direct DNS.
    forwarder->takenDuringProbe = 0;
    reconnect();
    EXPECT_EQ(shown(exitID).exitDNS, ExitDNSMode::direct);
    EXPECT_FALSE(forwarder->isRunning);
    expectBackOnceItAnswers();
}

TEST_F(ExitDNSWatch, AGuestsListenerThatReadsNothingIsRestarted) {
    // Queries are waiting on the guests' address while the count of those taken stands still at 4.
    // The restart is needed although the relay answers on 127.0.0.1.
    DNSListenerWork guests{.address = ip("192.168.2.1"), .taken = 4, .waiting = true};
    forwarder->listeners.push_back(guests);
    EXPECT_THAT(tick(), ElementsAre("the relay does not read the queries on 192.168.2.1 | restarting the relay"));
    EXPECT_EQ(forwarder->restartCount, 1);

    // A count that does not grow is no fault when nothing is waiting.
    forwarder->listeners.back().waiting = false;
    queue.advance(10);
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(forwarder->restartCount, 1);

    // Busy: datagrams wait, and it takes them.
    forwarder->listeners.back().waiting = true;
    forwarder->takenDuringProbe = 3;
    queue.advance(10);
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(forwarder->restartCount, 1);
}

TEST_F(ExitDNSWatch, ARelayGivenUpIsTriedAgainAtTheNextChecks) {
    forwarder->answersLocally = false;
    tick();
    queue.advance(1);
    EXPECT_THAT(takeFailures(), ElementsAre(givingUp));
    // Each check starts the relay for a trial and stops it again without a record. With the first
    // start, two trials make at least the three starts expected below.
    for (int check = 0; check < 2; ++check) {
        queue.advance(10);
        EXPECT_THAT(tick(), IsEmpty());
        EXPECT_FALSE(forwarder->isRunning);
        EXPECT_EQ(shown(exitID).exitDNS, ExitDNSMode::direct);
    }
    int starts = forwarder->startCount;
    EXPECT_GE(starts, 3);

    expectBackOnceItAnswers();
    EXPECT_TRUE(forwarder->isRunning);
    EXPECT_TRUE(forwarder->directZones);
    queue.advance(10);
    EXPECT_THAT(tick(), IsEmpty());
    // One more start in all: the trial that succeeded is kept running, and the following check
    // leaves it alone.
    EXPECT_EQ(forwarder->startCount, starts + 1);
}

TEST_F(ExitDNSWatch, ARelayThatCannotStartIsGivenUpAtOnce) {
    forwarder->stop();
    forwarder->startFailure = "port taken";
    // A failed start leaves nothing to probe, so both records come from the same tick without the
    // usual second of waiting.
    EXPECT_THAT(tick(), ElementsAre(restarting, givingUp));
    EXPECT_THAT(connectionLog(exitID), HasSubstr("did not start: port taken"));
    expectFallBack();
}

TEST_F(ExitDNSWatch, TheProbeOfAnEarlierTunnelChangesNothing) {
    forwarder->upstreamDelay.reset();
    inside().watchdog.tick();
    // The restart comes while the probe is still under way. Its late failure must not count
    // against the new tunnel, nor may the in-flight flag stay set.
    inside().exit.hardRestartExit(exitSession());
    queue.runPending();
    EXPECT_EQ(exitSession().upstreamDNSFailures, 0);
    EXPECT_FALSE(exitSession().dnsCheckInFlight);
}

TEST_F(ExitDNSWatch, QueriesAreLoggedSparinglyAndCannotForgeLines) {
    using enum DNSForwarderEvent::Kind;
    // Returns only the lines added by these events and cuts off what precedes "DNS: ", so the
    // comparison does not depend on the line prefix.
    auto logged = [&](std::vector<DNSForwarderEvent> events) {
        std::size_t before = connectionLog(exitID).size();
        forwarder->events = std::move(events);
        monitor();
        return mapped(Text::splitNonEmpty(connectionLog(exitID).substr(before), '\n'),
                      [](const std::string& line) { return line.substr(line.find("DNS: ")); });
    };
    // One line is allowed in 10 s, so the second event of the batch is dropped; at 9 s another is
    // still dropped, and at 10 s the next is written. The 1.26 s are rounded to 1,3.
    EXPECT_THAT(logged({{slow, "example.com", 1, 1.26, ip("8.8.8.8")}, {failed, "dropped.example", 1}}),
                ElementsAre("DNS: example.com A answered in 1,3 s (8.8.8.8)"));
    queue.advance(9);
    EXPECT_THAT(logged({{failed, "early.example", 1}}), IsEmpty());
    queue.advance(1);
    EXPECT_THAT(logged({{failed, "", 2}}), ElementsAre("DNS: . NS did not respond"));
    queue.advance(10);
    // Query names come from the network. The line breaks and the escape character are written out
    // as codes, so a name cannot begin a log line of its own.
    EXPECT_THAT(logged({{failed, "a\nb\x1b\u2028", 1}}), ElementsAre(R"(DNS: a\u000Ab\u001B\u2028 A did not respond)"));
}

TEST_F(ExitDNSWatch, NewSlowAndFailedQueriesAreSummedUpEveryFiveMinutes) {
    forwarder->counters.failures = 2;
    EXPECT_THAT(monitor(), ElementsAre("slow: 0, failed: 2 | nothing"));
    // Each summary covers what is new since the last one: the 2 failures remain in the counter but
    // are reported as 0. When nothing has been added, no record is written.
    forwarder->counters.slow = 4;
    queue.advance(299);
    EXPECT_THAT(monitor(), IsEmpty());
    queue.advance(1);
    EXPECT_THAT(monitor(), ElementsAre("slow: 4, failed: 0 | nothing"));
    queue.advance(300);
    EXPECT_THAT(monitor(), IsEmpty());
}

TEST_F(ExitDNSWatch, OverwrittenSettingsAreAppliedAgainWhereThatHappens) {
    (*machine.settings)["Wi-Fi"].dns = {"9.9.9.9"};
    // Without reasserts the foreign servers are left in place; with it the next tick writes the
    // relay's address back.
    tick();
    EXPECT_THAT(systemDNS(), ElementsAre("9.9.9.9"));
    machine.settings->reasserts = true;
    tick();
    EXPECT_THAT(systemDNS(), ElementsAre("127.0.0.1"));
}

TEST_F(ExitDNSWatch, ARefusedRestoreIsRetriedEvery30SecondsUntilItWorks) {
    (*machine.settings)["Wi-Fi"].refusesChanges = true;
    // The restore is refused while the exit is being turned off, so the backup has to be kept for
    // the retries. At 29 s nothing is tried yet; at 30 s the DNS list is empty again and the
    // backup is gone from the ledger.
    turnOff(exitID);
    EXPECT_THAT(tick(), ElementsAre(HasSubstr("retrying to restore the exit DNS")));

    (*machine.settings)["Wi-Fi"].refusesChanges = false;
    queue.advance(29);
    tick();
    EXPECT_THAT(systemDNS(), ElementsAre("127.0.0.1"));
    queue.advance(1);
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(systemDNS(), IsEmpty());
    EXPECT_THAT(storedLedger().dnsBackup, IsEmpty());
}

} // namespace
} // namespace nimbrel::test
