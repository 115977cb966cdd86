#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace nimbrel {

/// Whose rights the kernel checks when a file is opened: a user, the group and the supplementary groups.
struct FileIdentity {
    uid_t user;
    gid_t group;
    std::vector<gid_t> groups;
};

/// The peer of a connected Unix socket, as the kernel noted it when the peer connected. Throws std::system_error.
FileIdentity peerIdentity(int socket);

/// While it lives, what this thread opens it opens with another's rights, as if that user had asked, and without
/// root's power to pass every check; the process's other threads keep root's. So a path that a client names reaches
/// only what the client could have read itself. Throws std::system_error.
class ActingAs {
public:
    /// Nothing stands for root's own rights, which change nothing.
    explicit ActingAs(const std::optional<FileIdentity>& identity);
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    /// Gives the thread back its own rights; a thread that could not take them back is ended with the process.
    ~ActingAs();

private:
    void restore() noexcept;

    std::optional<std::vector<gid_t>> ownGroups;
};

} // namespace nimbrel
