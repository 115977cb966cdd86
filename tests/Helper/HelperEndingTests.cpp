/*
 * Checks in which order the helper's ending goes through its steps when a hand-over, a stop and a
 * restart of the unit come alone or across each other. Each callback notes its name, and the two
 * long ones do so in jobs on the engine's queue, which run only when a test calls runPending. A
 * test can therefore place a stop before the hand-over, between its request and its job, or inside
 * the job. In each of these cases the stop must win and lead to the full teardown.
 */
#include <gmock/gmock.h>

#include "Helper/HelperEnding.h"
#include "support/ManualQueue.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;

/// The engine's queue is a manual one, and the process "ends" by a note: what matters is the order of the steps.
struct Ending : testing::Test {
    ManualQueue engine;
    std::vector<std::string> steps;
    /// Runs in the engine's job, as a stop that comes while the programs end.
    std::function<void()> duringHandOver = [] {};
    /// What systemd's job is by the end of a restart's hand-over.
    bool restartStands = true;

    // Declared after the members that its callbacks use, so it is destroyed before them.
    HelperEnding ending{{
        .begin = [this] { steps.emplace_back("begin"); },
        .handOver =
            [this](Job done) {
                engine.async([this, done] {
                    steps.emplace_back("hand over");
                    // Called before done, so a stop made here finds the hand-over begun but not
                    // finished.
                    duringHandOver();
                    done();
                });
            },
        .shutdown =
            [this](Job done) {
                engine.async([this, done] {
                    steps.emplace_back("shut down");
                    done();
                });
            },
        .close = [this] { steps.emplace_back("close"); },
        .exit = [this] { steps.emplace_back("exit"); },
        .stillRestarting =
            [this] {
                // Noted as a step of its own, so the tests also show when systemd is asked, and
                // that it is not asked when a stop has already decided.
                steps.emplace_back("ask");
                return restartStands;
            },
    }};
};

TEST_F(Ending, AHandOverAloneEndsTheProcessWithoutTheTeardown) {
    ending.handOver();
    engine.runPending();
    EXPECT_THAT(steps, ElementsAre("begin", "hand over", "close", "exit"));
}

// The second stop and the late hand-over must add nothing: begin, close and exit are each noted
// once.
TEST_F(Ending, AStopBeforeTheHandOverUndoesEverythingAndTheHandOverNeverComes) {
    ending.stop();
    ending.stop();
    ending.handOver();
    engine.runPending();
    EXPECT_THAT(steps, ElementsAre("begin", "shut down", "close", "exit"));
}

// The hand-over's job is queued but has not run when the stop comes. It still runs, and the
// teardown follows it, with a second close, before the one exit.
TEST_F(Ending, AStopWhileTheHandOverRunsStillUndoesEverything) {
    ending.handOver();
    ending.stop();
    engine.runPending();
    EXPECT_THAT(steps, ElementsAre("begin", "hand over", "close", "shut down", "close", "exit"));
}

TEST_F(Ending, AStopThatComesWhileTheProgramsEndWins) {
    duringHandOver = [this] { ending.stop(); };
    ending.handOver();
    engine.runPending();
    EXPECT_THAT(steps, ElementsAre("begin", "hand over", "close", "shut down", "close", "exit"));
}

// The question comes after close, when the programs have been handed over, because an admin may
// replace the job in the meantime.
TEST_F(Ending, ARestartOfTheUnitHandsOverWhileSystemdStillRestartsIt) {
    ending.makeWayForRestart();
    engine.runPending();
    EXPECT_THAT(steps, ElementsAre("begin", "hand over", "close", "ask", "exit"));
}

TEST_F(Ending, ARestartThatAnAdminsStopReplacedUndoesEverything) {
    restartStands = false;
    ending.makeWayForRestart();
    engine.runPending();
    EXPECT_THAT(steps, ElementsAre("begin", "hand over", "close", "ask", "shut down", "close", "exit"));
}

// Although restartStands is true, there is no ask: the stop leaves nothing to decide.
TEST_F(Ending, AStopSignalDuringARestartsHandOverWins) {
    duringHandOver = [this] { ending.stop(); };
    ending.makeWayForRestart();
    engine.runPending();
    EXPECT_THAT(steps, ElementsAre("begin", "hand over", "close", "shut down", "close", "exit"));
}

} // namespace
} // namespace nimbrel::test
