#pragma once

#include <sys/types.h>

namespace nimbrel {

/// The scheduling priority of a thread while it serves one client. The threads of users other than root, however
/// many connections they open, run behind root's and behind the helper's own work: the engine's queue, the relay,
/// the programs' readers. A thread that served one client is then as any other of the pool again.
class ServingPriority {
public:
    explicit ServingPriority(uid_t user);
    ~ServingPriority();
    ServingPriority(const ServingPriority&) = delete;
    ServingPriority& operator=(const ServingPriority&) = delete;

    /// Of a thread that serves a user other than root.
    static constexpr int othersNice = 10;

private:
    bool lowered = false;
};

} // namespace nimbrel
