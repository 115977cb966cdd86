#pragma once

#include "Base/Date.h"

namespace nimbrel {

/// May be read from any thread.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Date now() const = 0;
    /// Steady: never set, and stands still while the machine sleeps.
    virtual Seconds uptime() const = 0;

    static const Clock& system();
};

/// A time limit on the steady clock, for a wait that is made of several system calls.
class Deadline {
public:
    explicit Deadline(Seconds limit) : end(Clock::system().uptime() + limit) {}

    /// Never negative.
    Seconds remaining() const;
    /// Rounded up, as poll() wants it.
    int remainingMilliseconds() const;
    bool expired() const { return remaining() <= 0; }

private:
    Seconds end;
};

} // namespace nimbrel
