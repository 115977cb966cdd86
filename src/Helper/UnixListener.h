#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "Base/FileDescriptor.h"
#include "Base/LockedBox.h"
#include "Base/ThreadPool.h"

namespace nimbrel {

/// As the kernel noted them when the peer connected.
struct PeerCredentials {
    uid_t user;
    gid_t group;
    pid_t process;
};

/// A Unix stream socket of mode 0660 that serves each connection on a thread of its own.
class UnixListener {
public:
    using Serve = std::function<void(FileDescriptor, PeerCredentials)>;

    /// Replaces what is at the path. Peers can connect at once, and wait until `resume`. Throws std::system_error.
    UnixListener(std::string socketPath, std::optional<uid_t> owner, std::optional<gid_t> group, Serve serveConnection);
    /// Waits for the connections that are being served.
    ~UnixListener() { close(); }

    void resume();
    /// Removes the socket and accepts no more.
    void close();

private:
    void acceptUntilClosed();
    void hand(FileDescriptor accepted);
    /// False when the user, or everyone, has as many connections as may be handed on.
    bool enter(uid_t user);
    void leave(uid_t user);

    std::string path;
    Serve serve;
    FileDescriptor socket;
    std::atomic<bool> closed = false;
    struct Held {
        int total = 0;
        std::map<uid_t, int> byUser;

        int of(uid_t user) const;
    };
    /// Whether `user`, not root, would hold no more than an even share of the connections with one more.
    static bool holdsFewer(const Held& now, uid_t user);
    LockedBox<Held> held;
    ThreadPool connections;
    std::vector<std::jthread> acceptors;
};

} // namespace nimbrel
