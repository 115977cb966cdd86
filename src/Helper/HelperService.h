#pragma once

#include "Helper/ClientAdmission.h"
#include "Helper/HelperPools.h"
#include "Helper/HelperUpdater.h"
#include "IPC/DaemonSessions.h"
#include "IPC/DaemonSocketConnection.h"
#include "IPC/HelperConstants.h"

namespace nimbrel {

/// The helper's two sockets, one for requests and one for self-updates, behind one admission.
class HelperService {
public:
    struct Setup {
        EnginePaths paths;
        /// The text of the file, when that can be trusted.
        std::optional<std::string> clientRequirement;
        std::optional<uid_t> installer;
        DaemonSessions::Handler handle;
        /// Called after a self-update has been answered: it is time to make way for the new program.
        Job onUpdated;
        std::string socketPath = HelperConstants::socketPath;
        std::string updateSocketPath = HelperConstants::updateSocketPath;
        HelperPools pools = HelperPools::shared();
    };

    /// Opens the sockets; nothing is read from them before `resume`. Throws std::system_error.
    explicit HelperService(const Setup& setup);
    /// Waits for the connections to end, which takes up to a second.
    ~HelperService() { stop(); }

    void resume();
    /// From now on only `hello` and `snapshot` are served.
    void beginShutdown() { sessions.beginShutdown(); }
    /// Removes the sockets and waits for an update that is under way, after which the process may exit.
    void stop();

private:
    /// The line for a peer that is turned away, from the code of the refusal and its text.
    using Refusing = std::function<std::string(const char* code, std::string reason)>;
    /// The slot of an admitted peer, or nothing when it has been turned away.
    std::optional<ConnectionSlots::Slot> admit(ConnectionSlots& slots, FileDescriptor& socket, PeerCredentials peer,
                                               const Refusing& refusing);
    void serveRequests(FileDescriptor socket, PeerCredentials peer);
    void serveUpdate(FileDescriptor socket, PeerCredentials peer);
    /// The client's bundle is read with the client's own rights.
    void updateHelper(const std::string& applicationPath, const FileIdentity& client,
                      DaemonClientConnection& connection);

    ClientAdmission admission;
    DaemonSessions sessions;
    HelperUpdater updater;
    Job onUpdated;
    /// Held for the whole of an update, so that two never overlap.
    LockedBox<bool> updatesAllowed{true};
    const HelperPools pools;
    DaemonLineBudget lineBudget;
    ConnectionSlots requestSlots;
    ConnectionSlots updateSlots;
    UnixListener requestListener;
    UnixListener updateListener;
};

} // namespace nimbrel
