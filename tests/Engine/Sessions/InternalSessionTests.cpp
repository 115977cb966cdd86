/*
 * Drives internal sessions on a fake machine: a test prints log lines as the VPN program, ends it
 * with a status or moves a hand-driven clock, then reads the routes, the stored ledger, the launch
 * count and the published snapshot. The `configuration` of the fixture is shared by each test's
 * steps and takes effect only through apply(), so edits come before that call. As apply() also
 * stops the watchdog's timers, what follows is the sessions' own doing. A session goes from
 * turnOn() through bringUpTunnel() to an ending, and then to a retry, a pause or a final status.
 */
#include "Engine/SessionControl.h"
#include "Engine/StoredState.h"
#include "SessionsFixture.h"

namespace nimbrel::test {
namespace {

constexpr std::string_view gateway = "198.51.100.1";
constexpr std::string_view officeHost = "10.1.2.3";

class InternalSessions : public SessionsFixture {
public:
    // Speaks for the most recently launched program, so a test that has launched a second one
    // needs its own reference to reach the first. The pending work runs before the return, so the
    // next assertion already sees the reaction.
    void say(const std::string& line) {
        machine.processes->last().print(line);
        queue.runPending();
    }

    void end(int status) {
        machine.processes->last().exit(status);
        queue.runPending();
    }

    // The first line alone already takes the tunnel down; the second gives the cause, which a
    // single-device profile counts as a kick. The exit comes last, as in a program that closes in
    // order.
    void hangUp() {
        say("INFO:   Cancelling threads...");
        say("ERROR:  pppd: The link was terminated by the modem hanging up.");
        end(1);
    }

    // Advances by exactly what the snapshot promises, so it fits whatever delay is in force.
    // timeToRetry() calls value() on an optional, so this throws when no retry is planned. The
    // ASSERT leaves only this helper, not the calling test.
    void reconnect() {
        queue.advance(timeToRetry(officeID));
        bringUpTunnel(officeID);
        ASSERT_EQ(shown(officeID).status, connected);
    }
};

TEST_F(InternalSessions, RoutesTheGatewayThenTheNetworksAndDomains) {
    office().host = "vpn.example";
    machine.network->names = {{"vpn.example", {ip(gateway)}}, {"corp1.example", {ip("203.0.113.80")}}};
    apply();
    turnOn(officeID);
    // The gateway needs its host route before there is a tunnel, while the office network is
    // already refused, so nothing for it leaks out during the start.
    EXPECT_TRUE(machine.routes->contains(route("198.51.100.1/32", "192.168.1.1")));
    EXPECT_EQ(pathTo(officeHost), "reject");
    EXPECT_THAT(storedLedger().processes, ElementsAre(programOf(officeID).processIdentifier()));

    bringUpTunnel(officeID);
    EXPECT_EQ(shown(officeID).status, connected);
    EXPECT_EQ(pathTo(officeHost), "ppp0");
    EXPECT_EQ(pathTo("203.0.113.80"), "ppp0");
    EXPECT_THAT(machine.splitDNS->ourDomains(), ElementsAre(domain("corp1.example")));
    // Stays false after a first connection and becomes true after a reconnection, as the end of
    // this test shows.
    EXPECT_FALSE(internalSession().verifyTraffic);

    hangUp();
    // The looked-up address must be remembered after the hang-up. If it were forgotten, its
    // traffic would follow the default route instead of being refused.
    EXPECT_EQ(pathTo("203.0.113.80"), "reject");
    EXPECT_THAT(machine.splitDNS->ourDomains(), testing::SizeIs(1)) << "corporate names must not go to another server";
    reconnect();
    EXPECT_TRUE(internalSession().verifyTraffic);

    turnOff(officeID);
    // A newly made FakeMachine gives the initial route table, so this catches both a route left
    // behind and an original one removed.
    EXPECT_EQ(machine.routes->specs(), FakeMachine().routes->specs());
    EXPECT_THAT(storedLedger().processes, IsEmpty());
}

TEST_F(InternalSessions, AnyOtherEndIsRetriedWithTheBackOffAndItsFirstErrorAsDetail) {
    apply();
    turnOn(officeID);
    // The delay grows from step to step and stays at 60 s once it gets there, hence the repeated
    // last value.
    for (Seconds delay : {2, 5, 15, 30, 60, 60}) {
        // Two errors are printed and the detail must come from the first, the refused connection;
        // the failed logout is only a consequence. Status 0 is retried like any other end.
        say("ERROR:  connect: Connection refused");
        say("ERROR:  Could not log out.");
        end(0);
        EXPECT_THAT(shown(officeID).detail, Optional(HasSubstr("отклонил")));
        EXPECT_EQ(shown(officeID).status, connecting);
        std::size_t before = launches();
        // Stopping half a second short and then going the rest pins the launch to the delay: for
        // 15 s there is none at 14.5 s and one at 15 s.
        queue.advance(delay - 0.5);
        EXPECT_EQ(launches(), before);
        queue.advance(0.5);
        EXPECT_EQ(launches(), before + 1);
    }
    // This launch printed no error, so the detail has to fall back on the exit status.
    end(137);
    EXPECT_THAT(shown(officeID).detail, Optional(HasSubstr("137")));

    turnOff(officeID);
    queue.advance(600);
    EXPECT_EQ(machine.processes->runningCount(), 0);
}

TEST_F(InternalSessions, OnlyAConnectionThatLastsEndsTheBackOff) {
    apply();
    connectInternal();
    // Each pair is how long the connection lasts and the delay expected after it. Two ends after 1
    // s give 2 s and 5 s, and 59 s still continues the row with 15 s. At 60 s the connection
    // counts as lasting, and the delay starts again at 2 s.
    for (auto [lasts, delay] : std::vector<std::pair<Seconds, Seconds>>{{1, 2}, {1, 5}, {59, 15}, {60, 2}}) {
        queue.advance(lasts);
        hangUp();
        EXPECT_EQ(timeToRetry(officeID), delay);
        reconnect();
    }
}

// Three starts fail at three stages: looking up the name, launching the program and waiting for
// the interface. Each counts as an attempt, so the clock steps of 2 s and 5 s are the first two
// delays and the final count is 3.
TEST_F(InternalSessions, StartsThatFailBeforeTheTunnelAreRetriedToo) {
    office().host = "vpn.example";
    apply();
    turnOn(officeID);
    EXPECT_EQ(shown(officeID).detail, "имя vpn.example не найдено");

    machine.network->names["vpn.example"] = {ip(gateway)};
    machine.processes->failsWith = ENOENT;
    queue.advance(2);
    EXPECT_THAT(shown(officeID).detail, Optional(HasSubstr("не запустился")));

    machine.processes->failsWith = 0;
    queue.advance(5);
    // The program claims success, but say() only prints and no ppp0 is made on the fake machine.
    // After 5 s the session gives up and must also stop the program, which is still running.
    say("INFO:   Interface ppp0 is UP.");
    say("INFO:   Tunnel is up and running.");
    queue.advance(5);
    EXPECT_THAT(shown(officeID).detail, Optional(HasSubstr("ppp0 не появился")));
    EXPECT_EQ(machine.processes->runningCount(), 0);
    EXPECT_EQ(shown(officeID).attempts, 3);
}

TEST_F(InternalSessions, ARefusedLoginOrCertificateIsNeverRetried) {
    apply();
    turnOn(officeID);
    say("ERROR:  Could not authenticate to gateway. Please check the password, client certificate, etc.");
    // Ten minutes is far beyond the longest delay of 60 s, so a wrongly planned retry would show
    // up in the launch count of 2 below, one for each turnOn().
    queue.advance(600);
    EXPECT_EQ(shown(officeID).status, authFailed);
    EXPECT_EQ(pathTo(officeHost), "reject");

    turnOn(officeID);
    // The certificate report is spread over several error lines and the digest stands on a line of
    // its own, so the session has to gather it across lines.
    for (std::string line :
         {"Gateway certificate validation failed", "    subject:", "        CN=vpn", "    sha256 digest:"})
        say("ERROR:  " + line);
    say("ERROR:          " + sampleFingerprint());
    queue.advance(600);
    EXPECT_EQ(shown(officeID).status, certificateUntrusted);
    EXPECT_EQ(shown(officeID).certificateSHA256, sampleFingerprint());
    EXPECT_EQ(launches(), 2);

    // A new start must drop the digest of the previous refusal, or the snapshot would go on
    // showing a stale certificate.
    turnOn(officeID);
    EXPECT_EQ(shown(officeID).certificateSHA256, std::nullopt);
}

TEST_F(InternalSessions, TrafficIsRefusedAsSoonAsTheTunnelGoesThoughTheProgramLingers) {
    apply();
    connectInternal();
    // No exit follows this line, so the session must react to the text alone. The lingering
    // program gets 5 s and is then killed, and only after that can reconnect() find its way to a
    // new tunnel.
    say("INFO:   Cancelling threads...");
    EXPECT_EQ(pathTo(officeHost), "reject");
    EXPECT_EQ(shown(officeID).status, reconnecting);
    queue.advance(5);
    EXPECT_TRUE(machine.processes->last().wasKilled);
    reconnect();
}

TEST_F(InternalSessions, AHardRestartRefusesTrafficFirstAndIgnoresTheOldProgram) {
    apply();
    connectInternal();
    FakeProgram& old = programOf(officeID);
    // Installs a route hook that fails the test if a reject route is added after the old program
    // was told to end; the program also ignores that request, so the restart has to wait.
    expectRejectRoutesBeforeTheEndOf(old);
    inside().internals.hardRestart(internalSession());
    EXPECT_EQ(pathTo(officeHost), "reject");
    EXPECT_EQ(inside().internals.recover(internalSession()), "уже идёт жёсткий перезапуск");

    // Only one program has been launched, so this is the old one speaking. Its login error must
    // not turn the session into authFailed; the restart goes on and launches the second program
    // when the 5 s are over.
    say("ERROR:  Could not authenticate to gateway.");
    queue.advance(4.5);
    EXPECT_EQ(launches(), 1);
    queue.advance(0.5);
    EXPECT_TRUE(old.wasKilled);
    EXPECT_EQ(launches(), 2);
    EXPECT_EQ(shown(officeID).status, reconnecting);
}

TEST_F(InternalSessions, RecoveryActsAtItsLevelAndOnlyOnce) {
    apply();
    connectInternal();
    InternalLifecycle& internals = inside().internals;
    // Removes one route behind the engine's back. Recovery at the routes level must put it back
    // without a restart, yet it still counts as attempt 1.
    machine.routes->erase(net("10.1.0.0/16"));
    EXPECT_THAT(internals.recover(internalSession(), RecoveryAction::routesOnly), HasSubstr("попытка 1"));
    EXPECT_EQ(pathTo(officeHost), "ppp0");

    // The attempts are counted across levels: the restart is attempt 2 and so waits 5 s, the
    // second step. Asked again 2 s later, recover() only reports the 3 s left and counts nothing.
    EXPECT_EQ(internals.recover(internalSession()), "жёсткий перезапуск через 5 с, попытка 2");
    queue.advance(2);
    EXPECT_EQ(internals.recover(internalSession()), "уже запланировано: попытка 2 через 3 с");
    queue.advance(3);
    EXPECT_EQ(launches(), 2);

    // Calls exit() directly rather than end(), which would run the queue. The process is thus gone
    // while the report of its end still waits, and recover() must notice the first and tolerate
    // the second.
    programOf(officeID).exit(1);
    EXPECT_EQ(internals.recover(internalSession()), "процесса нет: жёсткий перезапуск через 15 с, попытка 3");
    queue.runPending();
    EXPECT_EQ(shown(officeID).attempts, 3) << "the late report of the end counts no second attempt";
}

TEST_F(InternalSessions, ARouteThatCannotBeHadIsAConflict) {
    // The gateway's host route is refused before any tunnel exists, the profile's network only
    // once the tunnel is up. That is why bringUpTunnel() is skipped for the host route. The hook
    // returns an error text for the blocked destination and nullopt to let other changes through.
    for (auto blocked : {net("198.51.100.1/32"), net("10.1.0.0/16")}) {
        machine.routes->put(route("128.0.0.0/1", "utun9"));
        machine.routes->fault = [blocked](FakeRoutes::Change, const RouteSpec& spec) {
            return spec.destination == blocked ? std::optional<std::string>("refused") : std::nullopt;
        };
        apply();
        turnOn(officeID);
        if (!blocked.isHost()) bringUpTunnel(officeID);
        queue.advance(600);
        EXPECT_EQ(shown(officeID).status, foreignVPNConflict);
        EXPECT_THAT(shown(officeID).detail, Optional(HasSubstr(blocked.address().description())));
        EXPECT_EQ(machine.processes->runningCount(), 0);
    }
}

TEST_F(InternalSessions, AProfileViaTheExitRunsOnlyWhileTheExitCarriesIt) {
    office().viaExit = true;
    // With a silent server the exit is turned on but carries nothing. The profile has to wait for
    // it with its gateway refused, and 100 s of waiting must not use up any attempts.
    wireGuard->serverAnswers = false;
    apply();
    turnOn(officeID);
    EXPECT_EQ(pathTo(gateway), "reject");
    turnOn(exitID);
    queue.advance(100);
    EXPECT_THAT(shown(officeID).detail, Optional(HasSubstr("Ждём выход")));
    EXPECT_EQ(shown(officeID).attempts, 0);
    EXPECT_EQ(launches(), 1);

    wireGuard->serverAnswers = true;
    queue.advance(1);
    bringUpTunnel(officeID);
    EXPECT_EQ(pathTo(gateway), "utun5");

    // Told to end, the program would go on to log out by whatever way is left.
    FakeProgram& program = programOf(officeID);
    program.exitsOnTerminate = false;
    turnOff(officeID);
    turnOff(exitID);
    EXPECT_TRUE(program.wasKilled);
}

TEST_F(InternalSessions, AProgramLogsOutThroughTheExitThoughItsGatewayIsInADirectNetwork) {
    office().viaExit = true;
    office().singleDevice = true;
    // The direct list covers the gateway, which alone would send it out by en0. While the program
    // is logging out, its session's choice of the exit must win; after end(0) the direct list
    // applies again.
    configuration.directList.addresses = {"198.51.100.0/24"};
    apply();
    connectExit();
    std::vector<std::function<void()>> endings{[&] { turnOff(officeID); },
                                               [&] { ask(Request::Pause{officeID, GatewayPause()}); },
                                               [&] { say("ERROR:  Could not authenticate to gateway."); }};
    for (const auto& ending : endings) {
        turnOn(officeID);
        // Keeps the program alive after the request to end, so there is a moment in which its path
        // to the gateway can be checked.
        programOf(officeID).exitsOnTerminate = false;
        ending();
        ASSERT_TRUE(machine.processes->last().wasTerminated);
        EXPECT_EQ(pathTo(gateway), "utun5");
        end(0);
        EXPECT_EQ(pathTo(gateway), "en0");
    }
}

TEST_F(InternalSessions, AStoppingProgramKeepsItsWayToTheGatewayUntilItHasEndedOrItsGraceIsOver) {
    apply();
    connectExit();
    // Taken while the office session is off, as the link that ordinary traffic uses. The gateway
    // must fall back to it once the program has ended or been killed at the end of its grace.
    const std::string exitLink = pathTo("8.8.8.8");
    for (bool outlastsItsGrace : {false, true}) {
        SCOPED_TRACE(outlastsItsGrace);
        connectInternal();
        FakeProgram& program = programOf(officeID);
        program.exitsOnTerminate = false;
        turnOff(officeID);
        EXPECT_EQ(pathTo(gateway), "en0") << "it logs out the way it came, not through the exit";
        if (outlastsItsGrace) {
            queue.advance(SessionControl::graceToEnd);
            EXPECT_TRUE(program.wasKilled);
        } else {
            end(0);
        }
        EXPECT_EQ(pathTo(gateway), exitLink);
    }
}

TEST_F(InternalSessions, AfterARestartNoSessionsTrafficGoesOutWhileAnotherLooksUpItsGateway) {
    office().host = "vpn.example";
    machine.network->names["vpn.example"] = {ip(gateway)};
    apply();
    connectInternal();
    connectExit();
    shutdown();
    crash();

    std::vector<IPv4Network> added;
    // The hook refuses nothing; it only records the order in which routes are added during the
    // start. It is removed afterwards because it refers to a local vector.
    machine.routes->fault = [&](FakeRoutes::Change change, const RouteSpec& spec) {
        if (change == FakeRoutes::Change::add) added.push_back(spec.destination);
        return std::nullopt;
    };
    start();
    machine.routes->fault = nullptr;
    // The gateway's route follows the lookup of its name.
    EXPECT_LT(std::ranges::find(added, IPv4Network::lowerHalf), std::ranges::find(added, net("198.51.100.1/32")));
}

TEST_F(InternalSessions, PingsShowWhetherTheFarSideAnswers) {
    apply();
    connectInternal();
    // A round is started by hand here, since apply() stops the watchdog's timers.
    auto afterRound = [&] {
        inside().internals.pingRound();
        queue.runPending();
        return shown(officeID).ping;
    };
    EXPECT_EQ(shown(officeID).ping, PingState(Ping::Waiting{}));
    EXPECT_EQ(afterRound(), PingState(Ping::Reply{12}));
    machine.network->deadInterfaces = {"ppp0"};
    EXPECT_EQ(afterRound(), PingState(Ping::NoReply{}));
    configuration.watchdog.showPing = false;
    apply();
    EXPECT_EQ(afterRound(), PingState(Ping::Hidden{}));
}

// Begins each test with a connected session and one launch, so a launch count of 2 below means one
// further start.
class SingleDevice : public InternalSessions {
public:
    SingleDevice() {
        office().singleDevice = true;
        apply();
        connectInternal();
    }
};

// Trace: the first kick plans a retry in 8 s instead of the usual 2 s. The next connection lasts
// 59 s, just short of lasting, so its hang-up is the second kick in a row and pauses without a
// deadline. The pause must survive a crash, with no launch in the 600 s after the new start.
TEST_F(SingleDevice, TheSecondKickInARowPausesUntilTheUserActs) {
    queue.advance(10);
    hangUp();
    EXPECT_EQ(shown(officeID).kickedAt, queue.clock.now());
    EXPECT_EQ(timeToRetry(officeID), 8);
    reconnect();
    queue.advance(59);
    hangUp();
    EXPECT_EQ(shown(officeID).pause, GatewayPause(std::nullopt, std::nullopt, true));

    crash();
    start();
    queue.advance(600);
    EXPECT_EQ(shown(officeID).status, paused);
    EXPECT_EQ(pathTo(officeHost), "reject");
    EXPECT_EQ(launches(), 2);
    connectInternal();
}

TEST_F(SingleDevice, ALongSessionOrAnotherKindOfEndBreaksTheRow) {
    hangUp();
    reconnect();
    say("ERROR:  pppd: terminated by signal: Killed");
    end(0);
    reconnect();
    hangUp();
    // The end by a signal broke the row, so this kick is a first one again. The back-off was not
    // reset, though: this is its third step, 15 s, which is longer than the 8 s of a first kick.
    EXPECT_EQ(timeToRetry(officeID), 15);
    reconnect();
    queue.advance(60);
    hangUp();
    EXPECT_EQ(shown(officeID).status, reconnecting);
    // That close came late and was no kick, so this one is the first of a new row.
    reconnect();
    hangUp();
    EXPECT_EQ(shown(officeID).status, reconnecting);
}

TEST_F(SingleDevice, APauseEndsByRequestOrAfterItsDeadline) {
    auto pauseForTenMinutes = [&] {
        EXPECT_EQ(refusal(Request::Pause{officeID, GatewayPause("Laptop", queue.clock.now() + 600, false)}), "");
        EXPECT_EQ(shown(officeID).status, paused);
        EXPECT_EQ(machine.processes->runningCount(), 0);
    };
    pauseForTenMinutes();
    // A pause request without a GatewayPause ends the current pause, and the program is launched
    // at once.
    EXPECT_EQ(refusal(Request::Pause{officeID}), "");
    EXPECT_EQ(launches(), 2);

    pauseForTenMinutes();
    // The deadline is 600 s away, but the session comes back 30 s after it: nothing at 629 s, a
    // launch at 630 s.
    queue.advance(629);
    EXPECT_EQ(launches(), 2);
    queue.advance(1);
    EXPECT_EQ(launches(), 3);

    pauseForTenMinutes();
    queue.clock.sleep(630);
    // Here the deadline passes on the clock and checkPauseDeadlines() is called by hand; it has to
    // launch what is due by then.
    inside().internals.checkPauseDeadlines();
    EXPECT_EQ(launches(), 4);

    EXPECT_EQ(refusal(Request::Pause{exitID}), "Подключение не найдено");
    // A pause that cannot be stored is refused with a reason.
    machine.files->isFull = true;
    EXPECT_NE(refusal(Request::Pause{officeID, GatewayPause()}), "");
}

TEST_F(SingleDevice, TurningOnDuringAPauseEndsItAndSaysSo) {
    EXPECT_EQ(refusal(Request::Pause{officeID, GatewayPause("Laptop", std::nullopt, false)}), "");
    // Discards the lines logged so far, so the next call returns just what turning on has written.
    takeWatchdogLines();
    turnOn(officeID);
    EXPECT_THAT(takeWatchdogLines(),
                ElementsAre("OK | Включение | подключено вручную во время паузы: «Office 1» | запуск"));
    EXPECT_EQ(launches(), 2);
    EXPECT_EQ(shown(officeID).status, connecting);
    EXPECT_THAT(inside().state.switches.gatewayPauses, IsEmpty());

    turnOff(officeID);
    EXPECT_THAT(takeWatchdogLines(), ElementsAre("OK | Выключение | выключено вручную: «Office 1» | остановка"));
    EXPECT_EQ(machine.processes->runningCount(), 0);
    EXPECT_EQ(refusal(Request::SetEnabled{uuid(77), true}), "Подключение не найдено");
}

} // namespace
} // namespace nimbrel::test
