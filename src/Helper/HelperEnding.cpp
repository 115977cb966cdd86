#include "Helper/HelperEnding.h"

namespace nimbrel {

void HelperEnding::handOver() {
    std::lock_guard guard(lock);
    beginHandOver();
}

void HelperEnding::makeWayForRestart() {
    std::lock_guard guard(lock);
    if (stage == Stage::serving) restarting = true;
    beginHandOver();
}

void HelperEnding::beginHandOver() {
    if (stage != Stage::serving) return;
    stage = Stage::handingOver;
    steps.begin();
    steps.handOver([this] { handedOver(); });
}

void HelperEnding::stop() {
    std::lock_guard guard(lock);
    if (stage == Stage::stopping || stage == Stage::leaving) return;
    if (std::exchange(stage, Stage::stopping) == Stage::serving) steps.begin();
    // Behind a hand-over that the engine has begun: the teardown then undoes what that has left.
    steps.shutdown([this] { leave(); });
}

void HelperEnding::handedOver() {
    steps.close();
    std::lock_guard guard(lock);
    // A stop came meanwhile, and its teardown is next on the engine's queue.
    if (stage != Stage::handingOver) return;
    if (restarting && !steps.stillRestarting()) {
        // Nobody follows after all: the teardown undoes what the hand-over left.
        stage = Stage::stopping;
        steps.shutdown([this] { leave(); });
        return;
    }
    stage = Stage::leaving;
    // Still holding the lock, so that a stop from now on finds the process gone: systemd would take a hand-over that
    // ends after its stop for the stop's end, and start nobody.
    steps.exit();
}

void HelperEnding::leave() {
    steps.close();
    steps.exit();
}

} // namespace nimbrel
