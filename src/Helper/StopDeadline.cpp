#include "Helper/StopDeadline.h"

#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Linux/SystemBus.h"

namespace nimbrel {
namespace {

std::mutex lock;
/// Set by the beginning.
std::optional<Deadline> busEnd;

} // namespace

void StopDeadline::begin(std::function<void()> overdue, Seconds stop, Seconds bus) {
    static std::once_flag begun;
    std::call_once(begun, [&] {
        {
            std::lock_guard guard(lock);
            busEnd.emplace(bus);
        }
        // A job ahead of the stop that waits for the bus would keep the kernel's part waiting too.
        SystemBus::endEveryExchangeBy(Deadline(0));
        // Detached: the process ends before it, or by it.
        std::thread([stop, overdue = std::move(overdue)] {
            std::this_thread::sleep_for(std::chrono::duration<double>(stop));
            overdue();
        }).detach();
    });
}

void StopDeadline::kernelPartUndone() {
    std::lock_guard guard(lock);
    if (busEnd) SystemBus::endEveryExchangeBy(*busEnd);
}

} // namespace nimbrel
