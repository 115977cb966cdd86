#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/FileDescriptor.h"
#include "Base/LockedBox.h"
#include "Base/ThreadPool.h"
#include "Helper/SocketWatch.h"

namespace nimbrel {

/// As the kernel noted them when the peer connected.
struct PeerCredentials {
    uid_t user;
    gid_t group;
    pid_t process;
};

/// A Unix stream socket of mode 0660 that serves each connection on a thread of its own. When the socket at its path is
/// renamed away, removed or replaced, it says so and binds again there, and the socket it leaves accepts no more.
class UnixListener {
public:
    using Serve = std::function<void(FileDescriptor, PeerCredentials)>;

    struct Limits {
        /// A user who connects in a loop fills a short backlog between two accepts, and the connects of everyone
        /// else fail; with the longest one the acceptor is always first.
        int backlog = SOMAXCONN;
        /// A client that connects and closes in a loop on many threads fills even the longest backlog faster than
        /// one thread can empty it, and the connects of everyone else then fail. Accepting takes a few microseconds.
        int acceptingThreads = 8;
        /// A client that leaks connections must not take the descriptors that the tunnels need. Those that are
        /// served and those that are turned away, which the service counts apart.
        int connections = 64 + 16;
        /// Beyond that, for root alone: others' connections that are being turned away would otherwise close root's
        /// unread.
        int keptForRoot = 8;
        /// Of one user other than root: the connections it may be served on and those it may be told the reason on.
        /// One who connects and closes in a loop closes only its own connections unread.
        int perUser = 16 + 8;
        /// Beyond `connections` too, for a user who holds fewer than an even share of them: the service gives such a
        /// user a place of the one who holds the most, so that several users who flood the socket together cannot
        /// keep out another.
        int keptForFewer = 8;
    };

    /// Replaces what is at the path, and makes its folder if there is none. Peers can connect at once, and wait until
    /// `resume`. Throws std::system_error.
    UnixListener(std::string socketPath, std::optional<uid_t> owner, std::optional<gid_t> group, Serve serveConnection,
                 Limits limits);
    UnixListener(std::string socketPath, std::optional<uid_t> owner, std::optional<gid_t> group, Serve serveConnection)
        : UnixListener(std::move(socketPath), owner, group, std::move(serveConnection), Limits{}) {}
    /// Waits for the connections that are being served.
    ~UnixListener() { close(); }

    /// Accepts, and from then on binds again whenever its socket is no longer at its path.
    void resume();
    /// Removes the socket and accepts no more.
    void close();

private:
    /// Listening, with its final rights, under the path that clients know.
    void bind();
    void startAccepting();
    /// The socket that was bound at the path is not there any more.
    void bindAgainIfReplaced();
    /// Until this socket is shut down, on closing or on binding again.
    void acceptUntilShutDown(int listening);
    void hand(FileDescriptor accepted);
    /// False when the user, or everyone, has as many connections as may be handed on.
    bool enter(uid_t user);
    void leave(uid_t user);

    std::string path;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    Serve serve;
    const Limits limits;
    /// Held while the socket is bound or closed; it guards the socket, its node and the acceptors.
    std::mutex binding;
    FileDescriptor socket;
    /// What the path led to once the socket was bound there.
    std::optional<FileNode> boundNode;
    std::atomic<bool> closed = false;
    struct Held {
        int total = 0;
        std::map<uid_t, int> byUser;

        int of(uid_t user) const;
    };
    /// Whether `user`, not root, would hold no more than an even share of the connections with one more.
    bool holdsFewer(const Held& now, uid_t user) const;
    LockedBox<Held> held;
    ThreadPool connections;
    std::vector<std::jthread> acceptors;
    /// Made last, and ended first: its thread binds again.
    std::optional<SocketWatch> watch;
};

} // namespace nimbrel
