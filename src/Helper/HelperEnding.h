#pragma once

#include <functional>
#include <mutex>

#include "Base/Queue.h"

namespace nimbrel {

/// How the helper ends. A stop, whoever sends it, undoes everything; the end after a self-update, or in a restart of
/// the unit, leaves the protection for the program that systemd starts next. No signal tells the two apart: after an
/// admin's stop systemd starts nothing, and the machine would stay fenced. So the hand-over comes from the helper
/// itself, or from systemd's own word that its job is a restart, and a stop that comes before the hand-over has
/// ended the process wins.
class HelperEnding {
public:
    struct Steps {
        /// Before either end, once: no new requests are taken.
        Job begin;
        /// The engine's; each runs its completion on the engine's queue once done.
        std::function<void(Job)> handOver;
        std::function<void(Job)> shutdown;
        /// Ends the serving of clients, which may take a second.
        Job close;
        /// Ends the process at once.
        Job exit;
        /// Whether systemd still restarts the unit, asked again before a restart's hand-over ends the process: an
        /// admin's stop meanwhile replaces the restart, and then nobody would follow.
        std::function<bool()> stillRestarting;
    };

    explicit HelperEnding(Steps steps) : steps(std::move(steps)) {}

    /// After a self-update has been answered. Nothing once a stop has come.
    void handOver();
    /// On SIGTERM while systemd restarts the unit: a hand-over, unless the restart is a stop by its end.
    void makeWayForRestart();
    /// On SIGTERM or SIGINT, also while a hand-over is under way.
    void stop();

private:
    enum class Stage { serving, handingOver, stopping, leaving };

    void beginHandOver();
    void handedOver();
    void leave();

    Steps steps;
    /// Held while the engine is asked, so that its queue takes the two ends in the order in which they came.
    std::mutex lock;
    Stage stage = Stage::serving;
    bool restarting = false;
};

} // namespace nimbrel
