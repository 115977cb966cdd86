/*
 * Watches a bus name from a thread of its own and turns its owner changes into calls of one
 * callback. `start` makes an eventfd and the thread, then waits until the first attempt to listen
 * is settled. The thread connects, listens until the connection breaks, pauses and connects again.
 * `stop` signals the eventfd and joins the thread. Nothing reads the eventfd, so it stays readable
 * and ends whichever wait the thread enters next.
 */
#include "Platform/Linux/BusNameWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include <array>
#include <cerrno>
#include <future>
#include <utility>

#include "Platform/Linux/SystemBus.h"

namespace nimbrel {
namespace {

/// Between two attempts to reach a bus that is not there.
constexpr int reconnectMilliseconds = 1000;

using BusHandle = std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)>;
using SlotHandle = std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)>;

BusHandle connect(const std::string& address) {
    try {
        return {openBus(address), &sd_bus_flush_close_unref};
    } catch (const BusError&) {
        return {nullptr, &sd_bus_flush_close_unref};
    }
}

// Runs inside `sd_bus_process`, so it only sets the flag that `listen` looks at afterwards.
int noteChange(sd_bus_message* /*message*/, void* changed, sd_bus_error* /*error*/) {
    *static_cast<bool*>(changed) = true;
    // Zero lets sd-bus offer the message to other handlers as well.
    return 0;
}

/// Whether the stop signal came within the time, which -1 leaves unbounded.
bool waitForStop(int stopSignal, int milliseconds) {
    pollfd watched{stopSignal, POLLIN, 0};
    return ::poll(&watched, 1, milliseconds) > 0;
}

/// Listens on one connection until it breaks; false when the stop signal came. `listening` runs once the bus sends
/// the name's changes, or could not be asked to.
bool listen(sd_bus& bus, const std::string& name, int stopSignal, const Job& onChange, const Job& listening) {
    // Declared before the slot, so that the match is gone before the flag it writes to.
    bool changed = false;
    sd_bus_slot* made = nullptr;
    std::string match =
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
        name + "'";
    // Waits for the bus to answer, so the subscription stands or has failed when `listening` runs.
    int added = sd_bus_add_match(&bus, &made, match.c_str(), &noteChange, &changed);
    listening();
    if (added < 0) return true;
    SlotHandle slot(made, &sd_bus_slot_unref);
    while (true) {
        int processed = 0;
        // Handles everything that is queued before the flag is read: three changes in a row make
        // one callback.
        while ((processed = sd_bus_process(&bus, nullptr)) > 0) {
        }
        if (processed < 0) return true;
        // Outside sd-bus, so that the callback may use the bus in any way it likes.
        if (std::exchange(changed, false)) onChange();
        // An absolute time on the monotonic clock in microseconds, where UINT64_MAX means none;
        // poll wants a span in milliseconds.
        std::uint64_t timeout = UINT64_MAX;
        sd_bus_get_timeout(&bus, &timeout);
        int events = sd_bus_get_events(&bus);
        if (events < 0) return true;
        auto watched =
            std::to_array<pollfd>({{stopSignal, POLLIN, 0}, {sd_bus_get_fd(&bus), static_cast<short>(events), 0}});
        int milliseconds = -1;
        if (timeout != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            auto nowMicroseconds =
                static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            // Rounded up: 1500 microseconds become 2 milliseconds. Rounded down, poll would return
            // too early and the loop would spin until the time came.
            milliseconds = timeout > nowMicroseconds ? static_cast<int>((timeout - nowMicroseconds + 999) / 1000) : 0;
        }
        if (::poll(watched.data(), watched.size(), milliseconds) < 0 && errno != EINTR) return true;
        if (watched[0].revents != 0) return false;
    }
}

void watch(const std::string& name, const std::string& address, int stopSignal, const Job& onChange,
           const Job& listening) {
    bool lost = false;
    while (true) {
        BusHandle bus = connect(address);
        if (!bus) {
            // Releases a caller waiting in `start`, which must not hang on a missing bus.
            listening();
            lost = true;
            if (waitForStop(stopSignal, reconnectMilliseconds)) return;
            continue;
        }
        // The very first connection is no change; one that follows a failure or a break is.
        if (std::exchange(lost, false)) onChange();
        if (!listen(*bus, name, stopSignal, onChange, listening)) return;
        // A bus that broke is mostly one that is starting again.
        lost = true;
        if (waitForStop(stopSignal, reconnectMilliseconds)) return;
    }
}

} // namespace

void BusNameWatch::start(Job onChange) try {
    // The earlier thread must have ended before its descriptor is replaced.
    stop();
    stopSignal.reset(::eventfd(0, EFD_CLOEXEC));
    if (!stopSignal) return;
    // Shared with the thread, which may still be inside `set_value` when `start` has already
    // returned.
    auto listening = std::make_shared<std::promise<void>>();
    std::future<void> started = listening->get_future();
    watcher = std::thread([this, listening, onChange = std::move(onChange)] {
        Job once = [listening, told = false]() mutable {
            // `watch` calls this for each attempt, but a promise takes its value only once and
            // throws on a second.
            if (!std::exchange(told, true)) listening->set_value();
        };
        watch(watchedName, busAddress, stopSignal.get(), onChange, once);
    });
    started.wait();
} catch (const std::system_error&) {
    stopSignal.reset();
}

void BusNameWatch::stop() {
    // Nothing to do when it never started or has already stopped. Must not be called from the
    // callback, whose thread would then join itself.
    if (!watcher.joinable()) return;
    ::eventfd_write(stopSignal.get(), 1);
    watcher.join();
}

void ResolvedAwareEvents::start(Job onWake, Job onNetworkChange) {
    events->start(std::move(onWake), onNetworkChange);
    resolved.start(std::move(onNetworkChange));
}

void ResolvedAwareEvents::stop() {
    resolved.stop();
    events->stop();
}

} // namespace nimbrel
