#pragma once

#include <sys/resource.h>

#include <sys/types.h>

#include <cstdint>

// What a process of the helper holds, and what each program that it starts may hold: a program that reads from the
// network gets only what its own work needs, in every set of capabilities, and cannot win back the rest, not even as
// root.

namespace nimbrel {

/// Capabilities by the kernel's numbers (linux/capability.h), one bit each.
using Capabilities = std::uint64_t;

constexpr Capabilities capabilityBit(int number) {
    return Capabilities{1} << number;
}

namespace ProcessRights {

/// The one right that each program needs: wireguard-go makes its TUN and marks its socket, openfortivpn hands it to
/// pppd, pppd makes its interface and gives it addresses, and nft loads the rules of the NAT.
Capabilities forPrograms();
/// What the helper's own commands (nft, kill) hold: the programs' right and one that no tunnel program holds. The
/// kernel lets a process open another's /proc/<pid>/root, and so that process's view of the files, only when it holds
/// every right of the other; a tunnel program must not reach the helper's writable folders through a command of the
/// helper's that runs in the helper's mount namespace.
Capabilities forCommands();

/// From now on, the programs that this process starts hold `rights` alone (see `passOnlyToProgram`); until then
/// they get what it holds, as usual. To be called before the first thread starts.
void limitPrograms(Capabilities rights);
/// In a forked child, just before execve(): narrows the program's rights if `limitPrograms` was called. Only system
/// calls. False, with errno set, when that cannot be made so.
bool applyProgramsRights() noexcept;

/// The calling thread's permitted set: what it holds now, or can take into effect.
Capabilities permitted();

/// Leaves the calling thread, the threads that it starts later and the programs that they run `kept` alone, in every
/// set, and sets no_new_privs. To be called while the process has one thread: the kernel keeps the sets per thread.
/// Throws `std::system_error`.
void keepOnly(Capabilities kept);

/// In a forked child, just before execve(): the program will hold `kept` (as far as this process holds it) in its
/// bounding, permitted, effective, inheritable and ambient sets, and nothing else even as root. Only system calls:
/// safe after fork() in a process with threads. False, with errno set, when that cannot be made so.
bool passOnlyToProgram(Capabilities kept) noexcept;

/// In a forked child, while it is root: makes it `user` and `group` in all its ids, with no other groups, keeping its
/// permitted rights in effect for `passOnlyToProgram`, which then narrows them (a change of user alone would leave
/// none, and give the program none as ambient rights). Only system calls. False, with errno set, on failure.
bool becomeUser(uid_t user, gid_t group) noexcept;

/// The limit on open descriptors that programs get: the helper raises its own, which they do not need.
void setProgramsDescriptorLimit(rlimit limit);
/// In a forked child: gives the program that limit, if one was set. Only system calls.
void applyProgramsDescriptorLimit() noexcept;

/// Closes every descriptor from `lowest` on: with close_range() where the kernel has it (5.9), else each one that
/// /proc/self/fd lists, else every number below the limit. Only system calls: safe after fork().
void closeDescriptorsFrom(int lowest) noexcept;

} // namespace ProcessRights
} // namespace nimbrel
