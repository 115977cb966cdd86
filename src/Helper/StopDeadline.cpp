#include "Helper/StopDeadline.h"

#include <mutex>
#include <thread>

#include "Platform/Linux/SystemBus.h"

namespace nimbrel {

void StopDeadline::begin(std::function<void()> overdue, Seconds stop, Seconds bus) {
    static std::once_flag begun;
    std::call_once(begun, [&] {
        SystemBus::endEveryExchangeBy(Deadline(bus));
        // Detached: the process ends before it, or by it.
        std::thread([stop, overdue = std::move(overdue)] {
            std::this_thread::sleep_for(std::chrono::duration<double>(stop));
            overdue();
        }).detach();
    });
}

} // namespace nimbrel
