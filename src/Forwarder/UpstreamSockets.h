#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/FileDescriptor.h"

namespace nimbrel {

/// The datagram sockets of one loop's upstream queries. A socket has no port until its first query is sent, when the
/// system gives it a random one; it then serves a few more queries, one at a time, and is renewed with another random
/// port: making, watching and closing a socket for every query would cost more than the query itself. One is made ahead
/// of need while the loop waits anyway.
///
/// Made with an epoll set, every socket is watched there from the start, tagged with its number, until it is closed.
class UpstreamSockets {
public:
    /// Counts the finished queries, of all the loops that share it, whose ports are being released.
    using PortsBeingReleased = std::atomic<int>;

    UpstreamSockets() = default;
    /// Waits for the ports that `releasing` counts when the system has none to give.
    explicit UpstreamSockets(PortsBeingReleased& releasing, int epollSet = -1)
        : portsBeingReleased(&releasing), watchedIn(epollSet) {}

    /// One that a finished query left, or the one made ahead, when it is bound to the interface (empty for none).
    std::optional<FileDescriptor> takeReady(const std::string& interface);
    /// A new socket bound to the interface; nothing when the interface is not there.
    std::optional<FileDescriptor> open(const std::string& interface);
    /// Makes one ahead for the interface last asked for, unless it is there already.
    void prepare();
    /// Keeps a finished query's socket, whose port has been released, as the next one, unless one is ready
    /// already: reusing it costs less than making another. What it holds is read away, and its next query gets a
    /// new random port, as a new socket would.
    void reuse(FileDescriptor socket, const std::string& interface);
    /// Keeps a finished query's socket with its port for another query, unless that port has served its share.
    void keep(FileDescriptor socket, const std::string& interface);
    /// A kept socket was readable: what came for a finished query is no reply to anyone.
    static void discardWhatCame(int socket);
    /// After the system has had no port to give: true once the ports being released are free, and asking it
    /// again is worth it.
    bool awaitReleasedPorts() const;

    /// Held while a finished query releases its ports, from before its client hears back.
    class PortRelease {
    public:
        explicit PortRelease(const UpstreamSockets& sockets) : count(sockets.portsBeingReleased) {
            if (count) count->fetch_add(1);
        }
        PortRelease(const PortRelease&) = delete;
        PortRelease& operator=(const PortRelease&) = delete;
        ~PortRelease() {
            if (count) count->fetch_sub(1);
        }

    private:
        PortsBeingReleased* count;
    };

private:
    struct Kept {
        FileDescriptor socket;
        std::string interface;
    };

    PortsBeingReleased* portsBeingReleased = nullptr;
    int watchedIn = -1;
    /// The queries that each socket has been sent from, by its number.
    std::unordered_map<int, int> uses;
    /// The most recently kept last.
    std::vector<Kept> kept;
    std::optional<FileDescriptor> ready;
    std::string readyInterface;
    std::optional<std::string> lastInterface;
};

} // namespace nimbrel
