#include "Helper/ActingAs.h"

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace nimbrel {
namespace {

// The C library's setgroups changes every thread of the process; the system call itself only the calling one, as
// setfsuid and setfsgid do.
bool setThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

/// setfsuid and setfsgid say nothing of a failure, only what was there before; asking again tells.
bool setFileUser(uid_t user) {
    ::setfsuid(user);
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == user;
}

bool setFileGroup(gid_t group) {
    ::setfsgid(group);
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == group;
}

std::vector<gid_t> threadGroups() {
    int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count < 0 || ::getgroups(count, groups.data()) != count)
        throw std::system_error(errno, std::generic_category());
    return groups;
}

} // namespace

FileIdentity peerIdentity(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    FileIdentity identity{peer.uid, peer.gid, std::vector<gid_t>(64)};
    for (int attempt = 0; attempt < 2; ++attempt) {
        size = static_cast<socklen_t>(identity.groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, identity.groups.data(), &size) == 0) {
            identity.groups.resize(size / sizeof(gid_t));
            return identity;
        }
        // Too small: the size that was needed has come back.
        if (errno != ERANGE) break;
        identity.groups.resize(size / sizeof(gid_t));
    }
    throw std::system_error(errno, std::generic_category());
}

ActingAs::ActingAs(const std::optional<FileIdentity>& identity) {
    if (!identity) return;
    std::vector<gid_t> own = threadGroups();
    errno = 0;
    // Without the right to change groups nothing has changed, and there is nothing to give back.
    if (!setThreadGroups(identity->groups))
        throw std::system_error(errno != 0 ? errno : EPERM, std::generic_category());
    ownGroups = std::move(own);
    // The user comes last: from then on, the thread has lost root's power over files.
    if (!setFileGroup(identity->group) || !setFileUser(identity->user)) {
        int error = errno != 0 ? errno : EPERM;
        restore();
        throw std::system_error(error, std::generic_category());
    }
}

ActingAs::~ActingAs() {
    restore();
}

void ActingAs::restore() noexcept {
    if (!ownGroups) return;
    // A thread that stayed another user would do root's later work with that user's rights, which nothing expects.
    if (!setFileUser(::geteuid()) || !setFileGroup(::getegid()) || !setThreadGroups(*ownGroups)) std::abort();
    ownGroups.reset();
}

} // namespace nimbrel
