#pragma once

#include <deque>

#include "Base/FileDescriptor.h"
#include "Base/LockedBox.h"
#include "IPC/DaemonSessions.h"

namespace nimbrel {

/// An accepted stream socket. What the peer does not take at once waits in a queue that the serving thread sends on
/// while it reads; a peer that lets too much wait, or for too long, is cut off.
class DaemonSocketConnection final : public DaemonClientConnection {
public:
    struct Peer {
        std::string description;
        uid_t user;
    };
    /// What one read takes at most, and so what a line of `maxLineBytes` may take of the budget besides its own.
    static constexpr std::size_t readChunk = 16 << 10;
    struct Bounds {
        /// What a peer may leave unread besides the reply that is being sent, however large that is: a snapshot of a
        /// long configuration is megabytes, and a peer that never reads would otherwise make the helper keep one for
        /// each request.
        std::size_t maxUnsentBytes = 1 << 20;
        /// What a long line takes of the budget at a time.
        std::size_t roomStep = 64 << 10;
    };

    /// Lines longer than a short one take room from `budget`, when there is one, as their bytes arrive: a peer waits
    /// for it before more is read, and is cut off when its line is not whole soon after it began to take room.
    /// Throws std::system_error when the process is out of descriptors.
    DaemonSocketConnection(FileDescriptor accepted, Peer who, std::size_t maxLineBytes, DaemonLineBudget* budget,
                           Bounds bounds);
    DaemonSocketConnection(FileDescriptor accepted, Peer who, std::size_t maxLineBytes,
                           DaemonLineBudget* budget = nullptr)
        : DaemonSocketConnection(std::move(accepted), std::move(who), maxLineBytes, budget, Bounds{}) {}

    std::string peerDescription() const override { return peer.description; }
    uid_t peerUser() const override { return peer.user; }
    DaemonReadResult readLine(Seconds timeout) override;
    void write(std::string line, int maxPending, Seconds timeout) override;
    void closeAfterBadFrames() override;
    /// A peer that has only stopped sending, as socat does at the end of its input, still gets the replies that are
    /// pending: the socket closes when the last of them lets go of this object.
    void close() override;
    /// Once the peer has closed its end, or been cut off. A peer that has only stopped sending has not gone.
    bool hasGone() override;
    DaemonLineBudget::Share takeLineShare() override { return std::move(lastLine); }
    /// Ends the connection from another thread: its serving thread hears of it as of a peer that has closed.
    void cut();

private:
    struct Unsent {
        std::string line;
        Deadline deadline;
        std::size_t sent = 0;
    };
    struct Outbox {
        std::deque<Unsent> lines;
        /// The serving thread has gone, so nothing that waits would ever be sent.
        bool unattended = false;
        bool cutOff = false;
    };

    /// Sends what goes without waiting. Gives the time that the oldest line has left, or nothing when none waits.
    std::optional<Seconds> flush(Outbox& out);
    void cutOff(Outbox& out);
    void wait(short events, Seconds limit);
    /// False at the end of the stream.
    bool receive();
    /// False when the unfinished line may not grow yet.
    bool roomToRead(Seconds patience);
    /// False when the room of a longest line did not come for a whole one within `patience`.
    bool holdAsLongest(Seconds patience);
    /// Since the line that is growing began to take room, besides the time it waited for more.
    Seconds growingFor() const;
    /// Whether the line that is growing comes too slowly to keep its turn.
    bool isTrickling() const;

    FileDescriptor socket;
    /// Tells the serving thread that a line has begun to wait.
    FileDescriptor wakeUp;
    Peer peer;
    DaemonLineBuffer inbox;
    DaemonLineBudget* budget;
    const Bounds bounds;
    /// The room of the line that is being read, how many bytes it is, and since when it has been growing, as the
    /// system's clock tells the uptime.
    std::vector<DaemonLineBudget::Share> growing;
    DaemonLineBudget::Share turn;
    std::size_t grownTo = 0;
    std::optional<Seconds> growingSince;
    /// A line that has been read whole, and waits for the room to be parsed in.
    std::optional<DaemonReadResult> whole;
    DaemonLineBudget::Share lastLine;
    LockedBox<Outbox> outbox;
};

} // namespace nimbrel
