#pragma once

#include <set>

#include "Base/LockedBox.h"
#include "Helper/ClientRequirement.h"
#include "Helper/UnixListener.h"

namespace nimbrel {

/// Decides who may use the helper's sockets. Whatever it cannot establish counts against the peer.
class ClientAdmission {
public:
    /// Without a requirement that it can read it admits nobody, and says so in the log.
    ClientAdmission(const std::optional<std::string>& requirementText, std::optional<uid_t> installingUser);

    /// The text for the peer, or nothing when it is admitted. Callable from any thread.
    std::optional<std::string> refusal(const PeerCredentials& peer);

private:
    /// A refused application tries again every few seconds, so each user gets one line.
    void report(uid_t user, std::string_view reason);

    std::optional<ClientRequirement> requirement;
    std::optional<uid_t> installer;
    LockedBox<std::set<uid_t>> refusedUsers;
};

} // namespace nimbrel
