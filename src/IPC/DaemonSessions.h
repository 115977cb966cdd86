#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Base/Clock.h"
#include "IPC/DaemonFraming.h"
#include "IPC/DaemonLineBudget.h"
#include "IPC/DaemonLineBuffer.h"
#include "IPC/RequestAsker.h"

namespace nimbrel {

/// For each connection.
struct DaemonSessionLimits {
    int maxInFlight;
    int maxPendingWrites;
    Seconds writeTimeout;
    Seconds idleTimeout;
    std::size_t maxLineBytes;
    /// So many bad frames in a row end the connection.
    int maxBadFrames;

    bool operator==(const DaemonSessionLimits&) const = default;
};

/// One accepted connection, as the service sees it.
class DaemonClientConnection {
public:
    virtual ~DaemonClientConnection() = default;

    virtual std::string peerDescription() const = 0;
    /// Whose the connection is: the places for waiting requests and long lines are shared by user.
    virtual uid_t peerUser() const = 0;
    virtual DaemonReadResult readLine(Seconds timeout) = 0;
    /// From any thread, also after the connection has ended. It must not wait for the peer: the engine's queue calls
    /// it.
    virtual void write(std::string line, int maxPending, Seconds timeout) = 0;
    virtual void closeAfterBadFrames() = 0;
    virtual void close() = 0;
    /// The peer can no longer read an answer. From any thread; it must not wait.
    virtual bool hasGone() = 0;
    /// What holds the room of the line that was read last, for its request to keep until it has been answered.
    virtual DaemonLineBudget::Share takeLineShare() { return nullptr; }
};

/// Whether a connection that is being served is idle: it has sent nothing for a while, and nothing that it asked
/// waits for its answer. From any thread.
class DaemonIdleness {
public:
    explicit DaemonIdleness(const Clock& idleClock = Clock::system())
        : clock(idleClock), lastHeard(idleClock.uptime()) {}

    void heard() { lastHeard = clock.uptime(); }
    void asked() { ++waiting; }
    void answered() { --waiting; }
    /// How long it has been idle; nothing while it waits for an answer.
    std::optional<Seconds> idleFor() const {
        if (waiting > 0) return std::nullopt;
        return clock.uptime() - lastHeard;
    }

private:
    const Clock& clock;
    std::atomic<Seconds> lastHeard;
    std::atomic<int> waiting = 0;
};

/// The lines of snapshots, the longest answers, for all connections. Clients ask for the same snapshot again and
/// again, and encoding one takes tens of times its length for a moment: it is encoded once, and one at a time.
class DaemonSnapshotLines {
public:
    /// The line of the answer to request `id`, as DaemonFraming::line gives it.
    std::string line(std::uint64_t id, const Response::Snapshot& snapshot);

private:
    std::mutex lock;
    /// The snapshot, and its line after the number of the request.
    std::optional<std::pair<Response::Snapshot, std::string>> last;
};

/// The service's side of the daemon protocol: refuses bad frames and passes the good ones to the handler.
class DaemonSessions {
public:
    /// Gives false when the request is refused for load; the reply is then never called.
    using Handler = std::function<bool(HelperRequest, HelperReply, RequestAsker)>;
    using Log = std::function<void(const std::string&)>;

    DaemonSessions(DaemonSessionLimits sessionLimits, Handler requestHandler, Log logLine,
                   const Clock& idleClock = Clock::system());

    /// Serves on the calling thread until the connection ends, and closes it. Replies may outlive the call.
    /// `idleness`, when given, follows what the connection does meanwhile.
    void serve(const std::shared_ptr<DaemonClientConnection>& connection,
               std::shared_ptr<DaemonIdleness> idleness = nullptr);

    /// From now on only `hello` and `snapshot` are passed on.
    void beginShutdown() { shuttingDown = true; }
    /// Also ends every connection before its next read, which is within a second.
    void stop() { shuttingDown = stopped = true; }
    void reset() { stopped = shuttingDown = false; }

private:
    struct Peer;

    /// Whether the line was a good frame.
    bool dispatch(const std::string& line, DaemonLineBudget::Share share, const std::shared_ptr<Peer>& peer);
    void perform(std::uint64_t id, HelperRequest request, DaemonLineBudget::Share share,
                 const std::shared_ptr<Peer>& peer);
    void refuseLongLine(const Peer& peer);

    const DaemonSessionLimits limits;
    const Handler handler;
    const Log log;
    const Clock& clock;
    const std::shared_ptr<DaemonSnapshotLines> snapshotLines = std::make_shared<DaemonSnapshotLines>();
    std::atomic<bool> shuttingDown = false;
    std::atomic<bool> stopped = false;
};

} // namespace nimbrel
