/*
 * Plays another program that deletes or replaces the helper's routes, and checks how fast they
 * return and how little is logged about it. A test erases routes from the fake table, reports them
 * in a RouteLosses to repairLostRoutes() and advances the fake queue until a repair pass is due.
 * The records then show the start of a loss episode at once and its totals at the end. The last
 * test drives RouteRepairPace alone, with explicit times.
 */
#include "Engine/RouteUpkeep.h"
#include "WatchdogFixture.h"

namespace nimbrel::test {
namespace {

struct RouteRepairs : WatchdogFixture {
    RouteRepairs() {
        connectBoth();
        // The table with both sessions up is the state that every repair is measured against. The
        // records of connecting are dropped, so tests see their own.
        whole = machine.routes->specs();
        takeRecords();
    }

    /// Another program deletes the routes, as `ip route flush proto 78` would, and the kernel tells of it.
    void flush(const std::vector<const char*>& destinations = {"0.0.0.0/1", "128.0.0.0/1", "10.1.0.0/16"}) {
        RouteLosses told;
        for (const char* destination : destinations) {
            // Both steps are needed: erasing changes the fake table, but the watchdog hears of it
            // only through the noted loss.
            machine.routes->erase(net(destination));
            told.noteDeleted(net(destination));
        }
        inside().watchdog.repairLostRoutes(told);
        // A pass waits for this much silence after the last loss, so a flush is normally repaired
        // by the time this returns.
        queue.advance(RouteRepairPace::quietBeforePass);
    }

    bool isWhole() const { return machine.routes->specs() == whole; }
    /// Lines of the exit's connection log that tell of a route put back.
    std::size_t repairLines() const {
        std::string log = connectionLog(exitID);
        std::size_t count = 0;
        for (auto at = log.find("had disappeared"); at != std::string::npos; at = log.find("had disappeared", at + 1))
            ++count;
        return count;
    }

    std::vector<RouteSpec> whole;
};

TEST_F(RouteRepairs, AProgramThatKeepsDeletingIsAnsweredAtOnceAFewTimesASecondAndToldOfOnce) {
    int leftOpen = 0;
    // Flushes this far apart each find the pace rested, so none has to wait for a later pass.
    for (int flush = 0; flush < 75; ++flush) { // every 0.4 s for 30 s
        this->flush();
        leftOpen += isWhole() ? 0 : 1;
        queue.advance(0.4);
    }
    EXPECT_EQ(leftOpen, 0) << "each is put back at once";

    int passes = 0;
    for (int flush = 0; flush < 10; ++flush) { // every 10 ms
        // Empties the list of changes so that the check after the flush sees the watchdog's own.
        // The erasing does not appear there, or every round would count as a pass.
        machine.routes->takeChanges();
        this->flush();
        queue.advance(0.01);
        passes += machine.routes->takeChanges().empty() ? 0 : 1;
    }
    EXPECT_EQ(passes, 2) << "one at once, one for the rest of the burst; the rest wait for one pass together";
    // The losses held back by the pace are repaired together once the spacing has passed.
    queue.advance(RouteRepairPace::spacing);
    EXPECT_TRUE(isWhole());
    EXPECT_THAT(takeFailures(), ElementsAre("another program removed Nimbrel routes: 0.0.0.0/1, 128.0.0.0/1, "
                                            "10.1.0.0/16 | put back at once: 10.1.0.0/16, 0.0.0.0/1, 128.0.0.0/1"));
    EXPECT_EQ(launches(), 2U) << "no session was touched";
    EXPECT_EQ(repairLines(), 2U) << "the halves, in the episode's first pass only";

    queue.advance(RouteLossEpisode::quiet);
    // 75 passes for the slow flushes, two in the burst and one for its rest make 78, and three
    // routes in each give 234.
    EXPECT_THAT(mapped(takeRecords(), line),
                ElementsAre("another program kept taking Nimbrel routes or rules; losses in the episode: 78 | put "
                            "back: 234"))
        << "every loss of the episode, counted at its end";
    flush({"128.0.0.0/1"});
    EXPECT_TRUE(isWhole());
    EXPECT_THAT(takeFailures(), ElementsAre(StartsWith("another program removed Nimbrel routes: 128.0.0.0/1 |")))
        << "a new episode";
}

/// A pass in the middle of a flush would put back the halves while the narrow routes within them are still going.
TEST_F(RouteRepairs, TheFirstPassWaitsUntilTheKernelFallsQuietButNotForLong) {
    // Reports one loss without advancing the clock, unlike flush(), so the test controls the
    // silence between losses.
    auto tell = [&](const char* destination) {
        machine.routes->erase(net(destination));
        RouteLosses told;
        told.noteDeleted(net(destination));
        inside().watchdog.repairLostRoutes(told);
    };
    machine.routes->takeChanges();
    tell("0.0.0.0/1");
    queue.advance(RouteRepairPace::quietBeforePass / 2);
    // Comes before the silence is complete and starts it anew, so half a period later there is
    // still no pass.
    tell("10.1.0.0/16");
    queue.advance(RouteRepairPace::quietBeforePass / 2);
    EXPECT_THAT(machine.routes->takeChanges(), IsEmpty()) << "the flush goes on";
    queue.advance(RouteRepairPace::quietBeforePass);
    EXPECT_TRUE(isWhole()) << "one pass for both";

    // Lets the pace rest first, so that the wait measured below comes from the unending losses
    // alone.
    queue.advance(RouteRepairPace::spacing);
    Seconds waited = 0;
    // Losses at half the quiet period never let it complete, so only the upper limit on waiting
    // can bring the pass. One second bounds the loop should none come.
    for (; machine.routes->takeChanges().empty() && waited < 1; waited += RouteRepairPace::quietBeforePass / 2) {
        tell("128.0.0.0/1");
        queue.advance(RouteRepairPace::quietBeforePass / 2);
    }
    EXPECT_LE(waited, RouteRepairPace::longestWait + RouteRepairPace::quietBeforePass) << "a program that never stops";
}

TEST_F(RouteRepairs, OnlyTheHelpersOwnDestinationsCount) {
    machine.routes->takeChanges();
    RouteLosses renewal;
    // A renewed default route and a network that the helper never routed: neither may cause a pass
    // or a record.
    renewal.noteReplaced(net("0.0.0.0/0"));
    renewal.noteDeleted(net("45.3.0.0/16"));
    inside().watchdog.repairLostRoutes(renewal);
    queue.runPending();
    EXPECT_THAT(machine.routes->takeChanges(), IsEmpty());
    EXPECT_THAT(takeRecords(), IsEmpty());

    // The destination is the helper's but the gateway is not, so the route has to be put back
    // although its destination never left the table.
    machine.routes->put(route("10.1.0.0/16", "192.168.1.1"));
    RouteLosses displaced;
    displaced.noteReplaced(net("10.1.0.0/16"));
    inside().watchdog.repairLostRoutes(displaced);
    queue.advance(RouteRepairPace::quietBeforePass);
    EXPECT_TRUE(isWhole());
    EXPECT_THAT(takeFailures(), ElementsAre(StartsWith("another program put its own routes in the place of Nimbrel "
                                                       "routes: 10.1.0.0/16 |")));
}

TEST_F(RouteRepairs, ARouteThatCannotYetComeBackIsTriedAgainSoonAndThenLeftToTheTick) {
    // Adding any route to ppp0 now fails, as when the interface is not ready.
    refuseRoutesTo("ppp0");
    flush({"10.1.0.0/16"});
    EXPECT_FALSE(isWhole());
    int tries = 0;
    // The retries come after 0.02, 0.04, 0.08, 0.16 and 0.32 s, 0.62 s together, so two seconds
    // cover them and show that no more follow. The first pass already ran inside flush().
    for (Seconds waited = 0; waited < 2; waited += 0.01) {
        machine.routes->takeChanges();
        queue.advance(0.01);
        tries += machine.routes->takeChanges().empty() ? 0 : 1;
    }
    EXPECT_EQ(tries, RouteRepairPace::retries);
    EXPECT_THAT(takeFailures(),
                ElementsAre(testing::MatchesRegex("another program removed Nimbrel routes: 10.1.0.0/16 \\| "
                                                  "not put back: 10.1.0.0/16 \\(.+\\)")))
        << "nothing is said to be back";

    machine.routes->fault = nullptr;
    // The loss of a different route is enough: its pass also brings back the one to ppp0 that had
    // been given up.
    flush({"0.0.0.0/1"});
    EXPECT_TRUE(isWhole()) << "a new loss tries again";
}

TEST_F(RouteRepairs, SaysWhatCameBackAndNothingOfWhatItsCheckLeftAlone) {
    struct Case {
        const char* destination;
        CheckKind check;
    };
    for (auto [destination, check] : std::initializer_list<Case>{{"77.88.0.0/18", CheckKind::directRoutes},
                                                                 {"10.1.0.0/16", CheckKind::profileRoutes}}) {
        SCOPED_TRACE(destination);
        // With its check off the route stays away, and the log must not claim a repair or even
        // mention the loss.
        configuration.watchdog.checks.set(check, false);
        apply();
        takeRecords();
        flush({destination});
        EXPECT_FALSE(isWhole());
        queue.advance(RouteLossEpisode::quiet);
        EXPECT_THAT(takeRecords(), IsEmpty());

        configuration.watchdog.checks.set(check, true);
        apply();
        takeRecords();
        flush({destination});
        EXPECT_TRUE(isWhole());
        EXPECT_THAT(takeFailures(), ElementsAre(fmt::format("another program removed Nimbrel routes: {} | put back at "
                                                            "once: {}",
                                                            destination, destination)));
        // Ends the episode, so that the next case opens its own and its first loss is named again.
        queue.advance(RouteLossEpisode::quiet);
    }
}

TEST_F(RouteRepairs, TheTickMakesTheFenceWholeAndSaysWhatItPutBack) {
    inside().watchdog.tick();
    EXPECT_THAT(takeFailures(), IsEmpty());
    // The fake fence reports one rule restored and one that failed; both have to reach the same
    // record.
    machine.fence->repair = {.putBack = {"rule 32763"}, .notPutBack = {"rule 32765: Operation not permitted"}};
    inside().watchdog.tick();
    queue.advance(RouteRepairPace::quietBeforePass);
    EXPECT_THAT(takeFailures(),
                ElementsAre("another program removed Nimbrel rules or tables | put back at once: rule 32763; not put "
                            "back: rule 32765: Operation not permitted"));
}

TEST_F(RouteRepairs, AFlushToldInBurstsNamesEachRouteOnce) {
    for (int burst = 0; burst < 4; ++burst) {
        // Each burst repeats the same fence repair and the same two routes before the quiet period
        // ends, so one pass gathers all four.
        RouteLosses told{.fence = {.putBack = {"192.0.0.53 dev nimbrel-hold"}}};
        for (const char* destination : {"0.0.0.0/1", "128.0.0.0/1"}) {
            machine.routes->erase(net(destination));
            told.noteDeleted(net(destination));
        }
        inside().watchdog.repairLostRoutes(told);
    }
    queue.advance(RouteRepairPace::quietBeforePass);
    EXPECT_THAT(takeFailures(),
                ElementsAre(testing::EndsWith("| put back at once: 192.0.0.53 dev nimbrel-hold, 0.0.0.0/1, "
                                              "128.0.0.0/1")));
}

TEST_F(RouteRepairs, AnotherFullTunnelIsLeftToTheChecks) {
    // The lower half now belongs to another tunnel. Taking it back would start a fight between two
    // programs, so the exit shows a conflict instead.
    machine.routes->put(route("0.0.0.0/1", "utun9"));
    RouteLosses displaced;
    displaced.noteReplaced(IPv4Network::lowerHalf);
    inside().watchdog.repairLostRoutes(displaced);
    queue.advance(RouteRepairPace::quietBeforePass);
    EXPECT_EQ(shown(exitID).status, foreignVPNConflict);
}

TEST(RouteRepairPace, GivesATurnTwoPassesAndRetriesAFewTimes) {
    RouteRepairPace pace;
    EXPECT_EQ(pace.delayForLoss(100), 0);
    // The second argument says whether routes are still missing after the pass; without any there
    // is nothing to retry.
    EXPECT_EQ(pace.passed(100, false), std::nullopt);
    EXPECT_NEAR(pace.delayForLoss(100.01), RouteRepairPace::burstGap - 0.01, 1e-9) << "the rest of a burst";
    EXPECT_EQ(pace.delayForLoss(100.05), 0);
    EXPECT_EQ(pace.passed(100.05, false), std::nullopt);
    // The wait counts from the first pass of the turn at 100, not from the second at 100.05.
    EXPECT_NEAR(pace.delayForLoss(100.1), RouteRepairPace::spacing - 0.1, 1e-9) << "the end of the turn";
    EXPECT_EQ(pace.delayForLoss(100.3), 0);

    std::vector<Seconds> retries;
    while (auto retry = pace.passed(101, true)) retries.push_back(*retry);
    EXPECT_THAT(retries, ElementsAre(0.02, 0.04, 0.08, 0.16, 0.32));
    EXPECT_EQ(pace.passed(102, false), std::nullopt);
    // Again 0.02 rather than nothing, although the five retries were used up before the success at
    // 102.
    EXPECT_EQ(pace.passed(103, true), 0.02) << "a success starts the retries afresh";
}

} // namespace
} // namespace nimbrel::test
