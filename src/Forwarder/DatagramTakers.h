#pragma once

#include <atomic>
#include <functional>

#include "Base/Clock.h"
#include "Base/FileDescriptor.h"

namespace nimbrel {

/// Which of a listener's loops wait for its datagrams. The first loop always does; the others join only while the
/// loops have been busy for more than half of the time lately and datagrams wait, and leave once the loops are busy
/// for less than a quarter.
///
/// Every loop that waits for the datagrams is woken by the one that arrives while the others are busy. A machine
/// that asks a few names at once, as its programs do, would so wake a loop for each of them, and every loop again for
/// its upstream reply, where one loop takes them all in one or two wake-ups: waking costs more than the query itself.
/// One loop drains thousands a second at ease; past that the others share the work. A loop is busy from its wake-up
/// to the end of its turn, so a machine short of processors makes a loop that serves a few queries look busy too;
/// but then nothing waits at the socket once it has been round.
class DatagramTakers {
public:
    DatagramTakers();
    DatagramTakers(const DatagramTakers&) = delete;
    DatagramTakers& operator=(const DatagramTakers&) = delete;

    /// Readable, edge by edge, each time the others are called in. Invalid when it could not be made: then every loop
    /// always waits for the datagrams, as without any of this.
    int joinSignal() const { return signal.get(); }
    /// Whether the loops other than the first wait for the datagrams now.
    bool othersTake() const { return !signal || others.load(std::memory_order_acquire); }

    /// What a loop's turn kept it busy for, any loop's.
    void noteBusy(Seconds busy) {
        busyNanoseconds.fetch_add(static_cast<std::int64_t>(busy * 1e9), std::memory_order_relaxed);
    }
    /// By the first loop, after each of its turns: calls the others in or lets them go. `datagramsWait` is asked
    /// only when the loops have been busy enough for the others, once a window.
    void reconsider(Seconds now, const std::function<bool()>& datagramsWait);

private:
    /// Long enough to span a burst and the pause after it.
    static constexpr Seconds window = 5e-3;
    static constexpr double joinAbove = 0.5;
    static constexpr double leaveBelow = 0.25;

    FileDescriptor signal;
    std::atomic<bool> others = false;
    std::atomic<std::int64_t> busyNanoseconds = 0;
    /// The first loop's own.
    Seconds windowStart = Clock::system().uptime();
};

} // namespace nimbrel
