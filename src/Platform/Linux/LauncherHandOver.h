#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Linux/PrivilegedLauncher.h"

// The launcher is forked by a small program of its own, which then gives up the right to mount and execs the helper
// in the same process: the helper's binary, which a self-update may replace, never runs with that right. The helper
// finds its launcher's two descriptors by the number that this variable gives them across execve().

namespace nimbrel::LauncherHandOver {

/// "SOCKET,PROCESS": the helper's end of the launcher's socket and the launcher's pidfd.
inline constexpr const char* variable = "NIMBREL_LAUNCHER";

/// Lets the launcher's descriptors outlive execve(), and names them in the environment for the program that the
/// process becomes. Throws `std::system_error`.
void passOn(const PrivilegedLauncher::Launched& launcher);

/// The launcher that this process was started beside, which runs `programs`, or nothing when none is named. The
/// variable leaves the environment, and the descriptors close at the process's next execve(). Throws
/// `std::system_error` for one that is named but is no launcher of this process: a malformed value, a descriptor that
/// is not a socket pair's end, or a pidfd of a process that is not its child.
std::optional<PrivilegedLauncher::Launched> adopt(std::vector<std::string> programs);

} // namespace nimbrel::LauncherHandOver
