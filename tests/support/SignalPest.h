#pragma once

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "Base/Clock.h"

namespace nimbrel::test {

/// Interrupts the thread that makes it with SIGUSR2 every 5 ms, for a while, so that every blocking call on that
/// thread meets EINTR. The signal's old handler comes back afterwards.
class SignalPest {
public:
    explicit SignalPest(Seconds duration)
        : previous(std::signal(SIGUSR2, [](int) {})),
          ends(duration),
          pest([this, waiter = pthread_self()](const std::stop_token& stop) {
              while (!stop.stop_requested() && !ends.expired()) {
                  pthread_kill(waiter, SIGUSR2);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    SignalPest(const SignalPest&) = delete;
    SignalPest& operator=(const SignalPest&) = delete;
    ~SignalPest() {
        pest.request_stop();
        pest.join();
        std::signal(SIGUSR2, previous);
    }

    /// Whether the signals still come, so that what was measured meanwhile met them.
    bool isPestering() const { return !ends.expired(); }

private:
    void (*previous)(int);
    const Deadline ends;
    std::jthread pest;
};

} // namespace nimbrel::test
