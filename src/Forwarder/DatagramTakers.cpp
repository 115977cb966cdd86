#include "Forwarder/DatagramTakers.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace nimbrel {

DatagramTakers::DatagramTakers() : signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void DatagramTakers::reconsider(Seconds now, const std::function<bool()>& datagramsWait) {
    Seconds elapsed = now - windowStart;
    if (elapsed < window) return;
    double busy = static_cast<double>(busyNanoseconds.exchange(0, std::memory_order_relaxed)) * 1e-9 / elapsed;
    windowStart = now;
    bool calledIn = others.load(std::memory_order_relaxed);
    if (!calledIn && busy > joinAbove && datagramsWait()) {
        others.store(true, std::memory_order_release);
        // Nobody reads it: each write is an edge for every loop that watches it.
        std::uint64_t once = 1;
        [[maybe_unused]] auto written = ::write(signal.get(), &once, sizeof once);
    } else if (calledIn && busy < leaveBelow) {
        // They leave at their next turn; until then a datagram may still wake one of them.
        others.store(false, std::memory_order_relaxed);
    }
}

} // namespace nimbrel
