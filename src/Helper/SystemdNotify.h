#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Base/Queue.h"

/// systemd's readiness notification (sd_notify): what the helper's unit of type notify waits for.
namespace nimbrel::SystemdNotify {

/// Tells systemd that the helper can be used: its sockets accept and the bootstrap has run. `systemctl start`
/// returns only then. Without systemd there is nobody to tell, and nothing happens.
void tellReady();

/// Tells systemd that the teardown has begun, so that it waits for it rather than counting it as a hang.
void tellStopping();

} // namespace nimbrel::SystemdNotify

namespace nimbrel {

/// Keeps systemd's watchdog (WatchdogSec=) from ending a helper that gets on: told from the engine's own queue, so
/// that a helper whose engine makes no progress, hung or stopped, is ended and started again.
class SystemdWatchdog {
public:
    /// How long an ending may hold the engine's queue and still be told for: a stop ends within less.
    static constexpr Seconds endingLimit = 30;

    /// Nothing outside systemd, or when the unit has no watchdog.
    static std::unique_ptr<SystemdWatchdog> ofThisService();
    /// `tell` says to systemd that the helper is alive; systemd ends it when nothing is said for `period`.
    SystemdWatchdog(Seconds period, std::function<void()> tell) : period(period), tell(std::move(tell)) {}
    ~SystemdWatchdog();
    SystemdWatchdog(const SystemdWatchdog&) = delete;
    SystemdWatchdog& operator=(const SystemdWatchdog&) = delete;

    /// From now on tells from `queue` several times within each period, as long as the queue gets to it.
    void feedFrom(SerialQueue& queue);
    /// An ending runs as one long job on the queue (a self-update's hand-over, which systemd, unlike a stop, still
    /// watches): until `limit` has passed it is told for from a thread of its own, and then only from the queue
    /// again, so that an ending that hangs is ended too.
    void feedWhileEnding(Seconds limit = endingLimit);

private:
    Seconds interval() const { return period / 8; }

    const Seconds period;
    const std::function<void()> tell;
    WorkItem fromQueue;
    std::mutex lock;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread whileEnding;
};

} // namespace nimbrel
