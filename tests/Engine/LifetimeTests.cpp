#include <fmt/format.h>

#include <future>

#include "Base/ThreadQueue.h"
#include "Engine/Scheduler.h"
#include "Engine/TrackedPrograms.h"
#include "IPC/HelperCoding.h"
#include "support/Engine/EngineFixture.h"

namespace nimbrel::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Optional;
using testing::StartsWith;

struct EngineLifetime : EngineFixture {
    EngineLifetime() {
        wifi.dns = {"9.9.9.9"};
        wifi.proxy.web = true;
        wifi.bypass = {"*.local"};
    }

    void connectEverything() {
        configure();
        connectInternal();
        connectExit();
        ASSERT_EQ(machine.routes->pathTo("10.1.2.3"), "ppp0");
        ASSERT_EQ(machine.routes->pathTo("8.8.8.8"), "utun5");
        ASSERT_THAT(wifi.dns, ElementsAre("127.0.0.1"));
        ASSERT_THAT(wifi.bypass, Contains("corp1.example"));
        ASSERT_EQ(machine.splitDNS->entries.size(), 1U);
    }

    void expectMachineAsBefore() {
        EXPECT_EQ(machine.routes->specs(), routesBefore);
        EXPECT_THAT(wifi.dns, ElementsAre("9.9.9.9"));
        EXPECT_FALSE(isOff(wifi.ipv6));
        EXPECT_THAT(wifi.bypass, ElementsAre("*.local"));
        EXPECT_THAT(machine.splitDNS->entries, IsEmpty());
        EXPECT_TRUE(storedLedger().isEmpty());
    }

    LeftoverCleanUp cleanUpReport() {
        crash();
        LeftoverCleanUp result{.foundLeftovers = false, .everythingUndone = false};
        engine->recoverLeftoversOnly([&](LeftoverCleanUp cleanUp) { result = cleanUp; });
        queue.runPending();
        return result;
    }
    bool cleanUp() { return cleanUpReport().everythingUndone; }

    FakeNetworkSettings::Service& wifi = (*machine.settings)["Wi-Fi"];
    const std::vector<RouteSpec> routesBefore = machine.routes->specs();
};

TEST_F(EngineLifetime, AFirstStartWritesNothingAndSaysOnlyThatItStarted) {
    start();
    start();
    EXPECT_THAT(takeWatchdogLines(),
                ElementsAre("OK | Помощник | запущен, версия 1.2.3 | сеть: " + homeNetwork().summary()));
    EXPECT_THAT(machine.files->writes, IsEmpty());
    EXPECT_EQ(machine.files->directories.at(machine.paths.runDirectory), 0700);
    EXPECT_EQ(engine->snapshot().physical, homeNetwork());
}

TEST_F(EngineLifetime, AShutdownUndoesEverythingAndTheNextStartBringsTheSessionsBack) {
    connectEverything();
    shutdown();
    expectMachineAsBefore();
    EXPECT_EQ(machine.processes->runningCount(), 0);

    crash();
    start();
    EXPECT_EQ(machine.processes->runningCount(), 2);
    EXPECT_TRUE(shown(officeID).enabled && shown(exitID).enabled);
}

TEST_F(EngineLifetime, AfterPreparingAnUninstallNothingComesBack) {
    connectEverything();
    EXPECT_EQ(refusal(Request::PrepareUninstall{}), "");
    queue.advance(120);
    expectMachineAsBefore();
    crash();
    start();
    EXPECT_EQ(machine.processes->runningCount(), 0);
}

TEST_F(EngineLifetime, AProgramThatIgnoresItsStopIsKilled) {
    start();
    inside().scheduler.delayScale = 0.001;
    inside().programs.track(machine.processes->launch({}, [](const std::string&) {}, [](int) {}));
    EXPECT_THAT(storedLedger().processes, ElementsAre(1000));
    shutdown();
    EXPECT_TRUE(machine.processes->last().wasKilled);
    EXPECT_TRUE(storedLedger().isEmpty());
}

TEST_F(EngineLifetime, ACleanUpSaysWhetherTheRunBeforeLeftAnything) {
    connectEverything();
    LeftoverCleanUp first = cleanUpReport();
    EXPECT_TRUE(first.foundLeftovers);
    EXPECT_TRUE(first.everythingUndone);
    LeftoverCleanUp second = cleanUpReport();
    EXPECT_FALSE(second.foundLeftovers);
    EXPECT_TRUE(second.everythingUndone);
    expectMachineAsBefore();
}

TEST_F(EngineLifetime, ACleanUpUndoesACrashAndSparesAReusedProcessID) {
    FakeNetworkSettings::Service& cable = machine.settings->add("Ethernet", "en1");
    cable.dns = {"1.1.1.1"};
    connectEverything();
    ASSERT_THAT(cable.dns, ElementsAre("127.0.0.1"));
    machine.processInspector->running = {{1000, "openfortivpn"}, {1001, "editor"}};
    std::size_t routes = storedLedger().routes.size();
    takeWatchdogLines();
    EXPECT_TRUE(cleanUp());
    expectMachineAsBefore();
    EXPECT_THAT(cable.dns, ElementsAre("1.1.1.1"));
    EXPECT_THAT(machine.processInspector->running, ElementsAre(testing::Key(1001)));
    EXPECT_THAT(takeWatchdogLines(),
                ElementsAre(fmt::format("OK | Восстановление | убраны следы прошлого запуска: маршрутов {} | "
                                        "DNS службы «Ethernet» возвращён: 1.1.1.1; DNS службы «Wi-Fi» возвращён: "
                                        "9.9.9.9; IPv6 службы «Ethernet» возвращён; IPv6 службы «Wi-Fi» возвращён",
                                        routes)));
}

TEST_F(EngineLifetime, AStartEndsTheOrphanedProgramsThatAreInNoLedger) {
    connectEverything();
    crash();
    // One launched just before the crash, a user's own, and ours that some other process still runs.
    machine.processInspector->running = {{1000, "openfortivpn"},
                                         {1002, "openfortivpn"},
                                         {1003, "openfortivpn"},
                                         {1004, "wireguard-go"},
                                         {1005, "openfortivpn"}};
    machine.processInspector->orphanPaths = {
        {1002, machine.paths.openFortiVPN()}, {1003, "/usr/bin/openfortivpn"}, {1004, machine.paths.wireGuardGo()}};
    start();
    EXPECT_THAT(machine.processInspector->running, ElementsAre(testing::Key(1003), testing::Key(1005)));
}

TEST_F(EngineLifetime, ACleanUpThatFailsSaysSoAndKeepsWhatIsLeftToUndo) {
    connectEverything();
    wifi.refusesChanges = true;
    machine.routes->isUnreadable = true;
    Ledger leftToUndo = storedLedger();
    leftToUndo.processes.clear();
    EXPECT_FALSE(cleanUp());
    EXPECT_EQ(storedLedger(), leftToUndo);
    EXPECT_THAT(takeWatchdogLines().back(), StartsWith("FAILED | Восстановление | убраны следы"));

    wifi.refusesChanges = false;
    machine.routes->isUnreadable = false;
    machine.routes->fault = [](FakeRoutes::Change, const RouteSpec&) { return "refused"; };
    EXPECT_FALSE(cleanUp());
    EXPECT_EQ(storedLedger(), Ledger{.routes = leftToUndo.routes});

    machine.routes->fault = {};
    EXPECT_TRUE(cleanUp());
    expectMachineAsBefore();
}

TEST_F(EngineLifetime, AStopSaysWhetherItUndidEverything) {
    auto stop = [this] {
        std::optional<StopOutcome> outcome;
        engine->shutdown([&](StopOutcome stopped) { outcome = stopped; });
        queue.runPending();
        return outcome;
    };
    connectEverything();
    machine.routes->fault = [](FakeRoutes::Change change, const RouteSpec&) {
        return change == FakeRoutes::Change::remove ? std::optional<std::string>("refused") : std::nullopt;
    };
    EXPECT_THAT(stop(), Optional(Field(&StopOutcome::everythingUndone, false)));

    machine.routes->fault = {};
    EXPECT_TRUE(cleanUp());
    connectEverything();
    EXPECT_THAT(stop(), Optional(Field(&StopOutcome::everythingUndone, true)));
    expectMachineAsBefore();
}

TEST_F(EngineLifetime, StandbyRoutesGoAtShutdownAndAfterACrashAndAreNeverCounted) {
    machine.routes->hasStandby = true;
    connectEverything();
    EXPECT_TRUE(machine.routes->contains(route("0.0.0.0/1", "standby")));
    machine.routes->eraseInterface("ppp0");
    machine.routes->eraseInterface("utun5");
    EXPECT_EQ(machine.routes->pathTo("10.1.2.3"), "reject");
    EXPECT_EQ(machine.routes->pathTo("8.8.8.8"), "reject");

    EXPECT_TRUE(cleanUp());
    expectMachineAsBefore();

    connectEverything();
    takeWatchdogLines();
    shutdown();
    expectMachineAsBefore();
    // The same count as without them.
    EXPECT_THAT(takeWatchdogLines(), Contains(testing::HasSubstr("сняты маршруты Davazura: 4")));
}

TEST_F(EngineLifetime, RoutesThatReachedNoLedgerAreFoundByTheirMark) {
    machine.routes->marksOwnRoutes = true;
    machine.routes->putLeftover(route("0.0.0.0/1", "reject"));
    machine.files->write(machine.paths.ledgerFile(), "{broken", 0600);
    EXPECT_TRUE(cleanUp());
    expectMachineAsBefore();
}

TEST_F(EngineLifetime, AMarkedRouteThatWillNotGoIsLeftToRetry) {
    machine.routes->marksOwnRoutes = true;
    machine.routes->putLeftover(route("0.0.0.0/1", "reject"));
    machine.routes->fault = [](FakeRoutes::Change, const RouteSpec&) { return std::optional<std::string>("busy"); };
    EXPECT_FALSE(cleanUp());
    EXPECT_THAT(storedLedger().routes, ElementsAre(route("0.0.0.0/1", "reject")));

    machine.routes->fault = nullptr;
    EXPECT_TRUE(cleanUp());
    expectMachineAsBefore();
}

TEST_F(EngineLifetime, HeldProtectionLastsOverARestartWhileItIsWanted) {
    configure();
    turnOn(officeID);
    machine.routes->keepsProtection = machine.routes->marksOwnRoutes = true;
    machine.routes->putLeftover(route("172.16.0.0/12", "reject"));
    machine.routes->takeChanges();
    crash();
    start();
    EXPECT_THAT(machine.routes->takeChanges(), testing::Not(Contains("delete 10.1.0.0/16 → reject")));
    EXPECT_THAT(storedLedger().routes, Contains(route("10.1.0.0/16", "reject")));
    EXPECT_EQ(machine.routes->pathTo("172.16.0.1"), "en0");
}

TEST_F(EngineLifetime, TheRunBeforesDomainsStayHeldThroughASecondCrashBeforeTheirSessionsAreBack) {
    machine.routes->keepsProtection = machine.routes->marksOwnRoutes = true;
    connectEverything();
    auto restart = [&] {
        crash();
        // The hold ends with the process; the next start has only what is on the disk.
        machine.splitDNS->heldOver.clear();
        start();
    };
    restart();
    ASSERT_THAT(machine.splitDNS->heldOver, ElementsAre(domain("corp1.example")));
    // Right after the recovery, before the office's program has connected.
    restart();
    EXPECT_THAT(machine.splitDNS->heldOver, ElementsAre(domain("corp1.example")));

    bringUpTunnel(officeID);
    EXPECT_THAT(machine.splitDNS->heldOver, IsEmpty()) << "the session has its own setting again";
    EXPECT_EQ(machine.splitDNS->entries.at(domain("corp1.example")).link, "ppp0");

    shutdown();
    expectMachineAsBefore();
}

TEST_F(EngineLifetime, ADomainHeldOverGoesOnceItsSessionIsNoLongerAwaited) {
    machine.routes->keepsProtection = machine.routes->marksOwnRoutes = true;
    connectEverything();
    crash();
    start();
    turnOff(officeID);
    EXPECT_THAT(machine.splitDNS->heldOver, IsEmpty());
    EXPECT_FALSE(machine.splitDNS->entries.contains(domain("corp1.example")));
}

TEST_F(EngineLifetime, ASelfUpdateEndsTheProgramsAndLeavesEverythingElseToTheNextRun) {
    machine.routes->hasStandby = true;
    connectEverything();
    const Ledger ledger = storedLedger();
    // The helper ends in the completion, before any reaction to the programs' ends can run.
    bool ended = false;
    engine->handOver([&] {
        ended = true;
        for (const auto& program : machine.processes->programs) EXPECT_FALSE(program->isRunning());
        EXPECT_EQ(storedLedger(), ledger);
        EXPECT_THAT(wifi.dns, ElementsAre("127.0.0.1"));
        EXPECT_TRUE(isOff(wifi.ipv6));
        // Only the tunnels' routes go with their programs; the standbys beneath refuse until the next run.
        machine.routes->eraseInterface("ppp0");
        machine.routes->eraseInterface("utun5");
        EXPECT_EQ(machine.routes->pathTo("10.1.2.3"), "reject");
        EXPECT_EQ(machine.routes->pathTo("8.8.8.8"), "reject");
    });
    queue.runPending();
    EXPECT_TRUE(ended);

    EXPECT_TRUE(cleanUp());
    expectMachineAsBefore();
}

TEST_F(EngineLifetime, AStopThatFollowsAHandOverStillUndoesEverything) {
    machine.routes->hasStandby = true;
    connectEverything();
    // An admin's stop came while the hand-over ended the programs: the helper does not leave after it.
    engine->handOver([] {});
    bool ended = false;
    engine->shutdown([&] { ended = true; });
    queue.runPending();
    EXPECT_TRUE(ended);
    expectMachineAsBefore();
    EXPECT_TRUE(cleanUp()) << "nothing is left for a clean-up";
}

TEST_F(EngineLifetime, StopsAndCleanUpsRemoveTheWholeFenceAndSayWhatWouldNotGo) {
    connectEverything();
    machine.fence->objects = {"rule 32761", "nft table ip nimbrel"};
    engine->handOver([] {});
    queue.runPending();
    EXPECT_EQ(machine.fence->removals, 0) << "a self-update keeps the protection";

    machine.fence->stuck = true;
    takeWatchdogLines();
    EXPECT_FALSE(cleanUp()) << "what the fence holds is left to undo";
    EXPECT_THAT(takeWatchdogLines(), Contains(HasSubstr("не снято: rule 32761, nft table ip nimbrel")));
    machine.fence->stuck = false;
    EXPECT_TRUE(cleanUp());
    EXPECT_THAT(machine.fence->objects, IsEmpty());

    start();
    connectEverything();
    machine.fence->objects = {"rule 32761"};
    shutdown();
    EXPECT_THAT(machine.fence->objects, IsEmpty());
    expectMachineAsBefore();
}

TEST_F(EngineLifetime, ARecoveryThatHoldsTheProtectionCountsOnlyTheRoutesThatItRemoved) {
    machine.routes->hasStandby = true;
    connectEverything();
    std::size_t kept = std::ranges::count_if(storedLedger().routes, &RouteSpec::isReject);
    std::size_t removed = storedLedger().routes.size() - kept;
    ASSERT_GT(kept, 0U);
    machine.routes->keepsProtection = true;
    crash();
    takeWatchdogLines();
    start();
    EXPECT_THAT(takeWatchdogLines(),
                Contains(fmt::format("OK | Восстановление | убраны следы прошлого запуска: маршрутов {} | блокировки и "
                                     "настройки выхода держатся до первой сверки (маршрутов: {})",
                                     removed, kept)));
}

/// A release, or another program, may have taken what the ledger still names: the start counts what the kernel holds,
/// and holds nothing that is not there. (The exit's settings, or names, that still stand would be held.)
TEST_F(EngineLifetime, ARecoveryCountsWhatTheKernelHoldsAndNotWhatTheLedgerSays) {
    configure();
    connectInternal();
    machine.routes->keepsProtection = true;
    crash();
    for (const RouteSpec& spec : storedLedger().routes) machine.routes->erase(spec.destination);
    machine.splitDNS->entries.clear();
    takeWatchdogLines();
    std::optional<StartOutcome> outcome;
    engine->start([&](StartOutcome started) { outcome = started; });
    queue.runPending();
    EXPECT_THAT(takeWatchdogLines(),
                Contains(StartsWith("OK | Восстановление | убраны следы прошлого запуска: маршрутов 0 | система как")));
    EXPECT_THAT(outcome, Optional(Field(&StartOutcome::heldLastRunsProtection, false)));
}

TEST_F(EngineLifetime, AHeldStartSaysWhatOfTheFenceNobodyWantedAnyMore) {
    machine.routes->hasStandby = true;
    connectEverything();
    machine.routes->keepsProtection = true;
    crash();
    machine.fence->unwanted = {.rules = {"rule 32760", "rule 32761"},
                               .routes = {"0.0.0.0/1 unreachable table 79"},
                               .notRemoved = {"rule 32759: Operation not permitted"}};
    takeWatchdogLines();
    start();
    auto lines = takeWatchdogLines();
    EXPECT_THAT(lines,
                Contains("OK | Восстановление | сняты правила и маршруты прошлого запуска: правил 2, маршрутов 1 "
                         "(rule 32760, rule 32761, 0.0.0.0/1 unreachable table 79) | защита прошлого запуска "
                         "больше не нужна"));
    EXPECT_THAT(lines, Contains("FAILED | Восстановление | не снято: rule 32759: Operation not permitted | снимется "
                                "при остановке"));
    EXPECT_TRUE(machine.fence->unwanted.empty()) << "asked once the first reconciliation is done";
}

TEST_F(EngineLifetime, ANetworkChangeBringsTheProxyBypassUpToDate) {
    configure();
    connectInternal();
    FakeNetworkSettings::Service& cable = machine.settings->add("Ethernet", "en1");
    cable.proxy.web = true;
    engine->networkChanged();
    queue.runPending();
    EXPECT_THAT(cable.bypass, Contains("corp1.example"));

    // An exit that is still starting writes the bypass itself once its routes are in.
    FakeNetworkSettings::Service& phone = machine.settings->add("iPhone USB", "en2");
    phone.proxy.web = true;
    turnOn(exitID);
    ASSERT_EQ(exitSession().phase, SessionPhase::starting);
    ASSERT_FALSE(exitSession().routesActive);
    engine->networkChanged();
    queue.runPending();
    EXPECT_THAT(phone.bypass, IsEmpty());
    connectExit();
    EXPECT_THAT(phone.bypass, Contains("corp1.example"));
}

TEST_F(EngineLifetime, NothingThatOvertakesTheStartOverwritesWhatIsStored) {
    configure();
    turnOn(officeID);
    Ledger left = storedLedger();
    crash();
    shutdown();
    EXPECT_EQ(storedLedger(), left);

    EXPECT_EQ(refusal(Request::UpdateSecrets{}), "");
    EXPECT_EQ(refusal(Request::DisableAll{}), "");
    crash();
    start();
    EXPECT_EQ(engine->snapshot().configurationDigest, HelperCoding::digest(sampleConfiguration()));
    EXPECT_THAT(engine->snapshot().missingSecrets, IsEmpty());
}

TEST_F(EngineLifetime, TheApplicationsLanguageOutlivesARestart) {
    start();
    ask(Request::Hello{"1", "EN"});
    EXPECT_EQ(L10n::current(), AppLanguage::ru);
    ask(Request::Hello{"1", "en"});
    L10n::setCurrent(AppLanguage::ru);
    crash();
    start();
    EXPECT_EQ(refusal(Request::SetEnabled{uuid(77), true}), "Connection not found");
}

TEST_F(EngineLifetime, WorkThatOutlivesTheEngineIsDropped) {
    bool ran = false;
    Mailbox mailbox = inside().scheduler.mailbox();
    inside().scheduler.after(1, [&] { ran = true; });
    inside().scheduler.offload([] { return true; }, [&](bool) { ran = true; });
    crash();
    mailbox.post([&] { ran = true; });
    queue.advance(2);
    EXPECT_FALSE(ran);
}

TEST_F(EngineLifetime, HelloAndSnapshotAreAnsweredWhileTheQueueIsBlocked) {
    configure();
    engine.reset();
    ThreadQueue realQueue("engine");
    TunnelEngine live(environment(), logs, "1.2.3", realQueue);
    live.start();
    realQueue.sync([] {});

    std::promise<void> release;
    realQueue.async([released = release.get_future().share()] { released.wait(); });
    LockedBox<std::vector<HelperResponse>> answers;
    auto collect = [&](HelperResponse response) { answers.withLock([&](auto& all) { all.push_back(response); }); };
    live.perform(Request::DisableAll{}, collect);
    live.perform(Request::Hello{}, collect);
    live.perform(Request::Snapshot{}, collect);

    EngineSnapshot published = live.snapshot();
    EXPECT_EQ(published.sessions.size(), 2U);
    EXPECT_THAT(answers.take(), ElementsAre(Response::Hello{{"1.2.3", 3, published.configurationDigest}},
                                            Response::Snapshot{published}));
    release.set_value();
    realQueue.sync([] {});
    EXPECT_THAT(answers.take(), ElementsAre(Response::Ok{}));
    realQueue.stop();
}

} // namespace
} // namespace nimbrel::test
