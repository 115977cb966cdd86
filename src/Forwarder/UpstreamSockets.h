#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "Base/FileDescriptor.h"

namespace nimbrel {

/// The datagram sockets of one loop's upstream queries, each port used for one query only. One is made ahead of need,
/// while the loop waits anyway, or kept from a finished query, so that making it is not part of the next query's time.
///
/// A socket made ahead, or kept from a finished query, has no port until its query is sent, when the system gives it a
/// random one as it would a socket made then: no reply can be aimed at it sooner, and it holds no port that another
/// query may need.
class UpstreamSockets {
public:
    /// Counts the finished queries, of all the loops that share it, whose ports are being released.
    using PortsBeingReleased = std::atomic<int>;

    UpstreamSockets() = default;
    /// Waits for the ports that `releasing` counts when the system has none to give.
    explicit UpstreamSockets(PortsBeingReleased& releasing) : portsBeingReleased(&releasing) {}

    /// The one made ahead when it is bound to the interface (empty for none), or nothing.
    std::optional<FileDescriptor> takeReady(const std::string& interface);
    /// A new socket bound to the interface; nothing when the interface is not there.
    std::optional<FileDescriptor> open(const std::string& interface);
    /// Makes one ahead for the interface last asked for, unless it is there already.
    void prepare();
    /// Keeps a finished query's socket, whose port has been released, as the next one, unless one is ready
    /// already: reusing it costs less than making another. What it holds is read away, and its next query gets a
    /// new random port, as a new socket would.
    void reuse(FileDescriptor socket, const std::string& interface);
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
    PortsBeingReleased* portsBeingReleased = nullptr;
    std::optional<FileDescriptor> ready;
    std::string readyInterface;
    std::optional<std::string> lastInterface;
};

} // namespace nimbrel
