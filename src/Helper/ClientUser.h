#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

/// Who may use the helper besides root. Callable from any thread.
namespace nimbrel::ClientUser {

/// The user who installed the helper, when the file is one that only root can have written.
std::optional<uid_t> installer(const std::string& path);

/// The group "nimbrel". Where it does not exist, no number stands in for it.
std::optional<gid_t> adminGroup();
/// Asks the user database each time, so a change of the group needs no restart.
bool isAdmin(uid_t user);
/// Nothing for a user id without an account.
std::optional<std::string> name(uid_t user);

} // namespace nimbrel::ClientUser
