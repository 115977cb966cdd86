#include "Helper/SystemdNotify.h"

#include <fmt/format.h>
#include <systemd/sd-daemon.h>

#include <cstring>

#include "Base/Clock.h"
#include "Helper/HelperLog.h"
#include "Localization/L10n.h"

namespace nimbrel::SystemdNotify {
namespace {

// sd_notify does nothing and returns 0 when NOTIFY_SOCKET is not set, that is when no systemd waits for word.
void tell(const char* state) {
    if (int result = ::sd_notify(0, state); result < 0) {
        HelperLog::write(fmt::format(untranslated("systemd не получил {}: {}"), state, std::strerror(-result)));
    }
}

} // namespace

void tellReady() {
    tell("READY=1");
}

void tellStopping() {
    tell("STOPPING=1");
}

} // namespace nimbrel::SystemdNotify

namespace nimbrel {

std::unique_ptr<SystemdWatchdog> SystemdWatchdog::ofThisService() {
    std::uint64_t microseconds = 0;
    // Left in the environment, which other threads may be reading: WATCHDOG_PID names this process, so a launcher or
    // program that inherits it is not taken for the watched one.
    if (::sd_watchdog_enabled(/*unset_environment=*/0, &microseconds) <= 0) return nullptr;
    return std::make_unique<SystemdWatchdog>(static_cast<Seconds>(microseconds) / 1e6, [] {
        // Failing, it is said by systemd's own end of the helper, in the journal.
        (void)::sd_notify(0, "WATCHDOG=1");
    });
}

SystemdWatchdog::~SystemdWatchdog() {
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    stopped.notify_all();
    if (whileEnding.joinable()) whileEnding.join();
}

void SystemdWatchdog::feedFrom(SerialQueue& queue) {
    fromQueue = queue.repeat(0, interval(), tell);
}

void SystemdWatchdog::feedWhileEnding(Seconds limit) {
    std::lock_guard guard(lock);
    if (whileEnding.joinable()) return;
    whileEnding = std::thread([this, limit] {
        std::unique_lock waiting(lock);
        for (Deadline deadline(limit); !stopping && !deadline.expired();) {
            waiting.unlock();
            tell();
            waiting.lock();
            stopped.wait_for(waiting, std::chrono::duration<double>(std::min(interval(), deadline.remaining())),
                             [this] { return stopping; });
        }
    });
}

} // namespace nimbrel
