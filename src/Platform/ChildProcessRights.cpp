#include "Platform/ChildProcessRights.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace nimbrel::ProcessRights {
namespace {

/// The kernel says where its list ends: PR_CAPBSET_READ fails past the last one that it knows.
constexpr int highestCapability = 63;

using CapabilityData = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

/// Set by the process before its first thread, read in forked children.
std::atomic<bool> programsHaveALimit = false;
rlimit programsLimit{};
std::atomic<bool> programsAreLimited = false;
Capabilities programsRights = 0;

bool readSets(CapabilityData& data) noexcept {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

Capabilities permittedIn(const CapabilityData& data) noexcept {
    return data[0].permitted | (Capabilities{data[1].permitted} << 32);
}

/// The same set as effective, permitted and inheritable: the last so that ambient rights can be raised from it.
bool writeSets(Capabilities kept) noexcept {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    CapabilityData data{};
    for (int half = 0; half < _LINUX_CAPABILITY_U32S_3; ++half) {
        const auto bits = static_cast<std::uint32_t>(kept >> (32 * half));
        data[half] = {bits, bits, bits};
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

/// Takes CAP_SETPCAP, which is dropped with the rest afterwards.
bool narrowBoundingSet(Capabilities kept) noexcept {
    for (int number = 0; number <= highestCapability; ++number) {
        const int present = ::prctl(PR_CAPBSET_READ, number, 0, 0, 0);
        if (present < 0) break;
        if (present == 1 && (kept & capabilityBit(number)) == 0 && ::prctl(PR_CAPBSET_DROP, number, 0, 0, 0) != 0) {
            return false;
        }
    }
    return true;
}

bool setAmbient(Capabilities kept) noexcept {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return false;
    for (int number = 0; number <= highestCapability; ++number) {
        if ((kept & capabilityBit(number)) != 0 && ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, number, 0, 0) != 0) {
            return false;
        }
    }
    return true;
}

/// Root's programs otherwise get the whole bounding set back at execve(); with these bits only the ambient set.
bool stopRootsRightsAtExec() noexcept {
    const int bits = ::prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    return bits >= 0 && ::prctl(PR_SET_SECUREBITS, bits | SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0, 0) == 0;
}

/// A process without any right, and not root, has no bounding set to give up: no program of its can gain one.
bool holdsNothing(Capabilities permitted) noexcept {
    return permitted == 0 && ::geteuid() != 0 && ::getuid() != 0;
}

bool closeListed(int lowest) noexcept {
    const int directory = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return false;
    // Closing while listing may skip an entry, so the listing is read again until it has nothing left to close.
    for (bool closedSome = true; closedSome;) {
        closedSome = false;
        ::lseek(directory, 0, SEEK_SET);
        alignas(dirent64) char listing[4096];
        for (long size; (size = ::syscall(SYS_getdents64, directory, listing, sizeof listing)) > 0;) {
            for (long at = 0; at < size;) {
                const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
                at += entry->d_reclen;
                int number = 0;
                const char* digit = entry->d_name;
                for (; *digit >= '0' && *digit <= '9'; ++digit) number = number * 10 + (*digit - '0');
                if (*digit != '\0' || digit == entry->d_name || number < lowest || number == directory) continue;
                ::close(number);
                closedSome = true;
            }
        }
    }
    ::close(directory);
    return true;
}

} // namespace

Capabilities forPrograms() {
    return capabilityBit(CAP_NET_ADMIN);
}

Capabilities forCommands() {
    return forPrograms() | capabilityBit(CAP_NET_BIND_SERVICE);
}

Capabilities permitted() {
    CapabilityData data{};
    if (!readSets(data)) throw std::system_error(errno, std::generic_category(), "capget");
    return permittedIn(data);
}

void keepOnly(Capabilities kept) {
    const Capabilities held = permitted();
    kept &= held;
    auto fail = [](const char* what) { throw std::system_error(errno, std::generic_category(), what); };
    if (!narrowBoundingSet(kept) && !holdsNothing(held)) fail("the bounding set");
    if (!writeSets(kept)) fail("capset");
    if (!setAmbient(0)) fail("the ambient set");
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no_new_privs");
}

bool passOnlyToProgram(Capabilities kept) noexcept {
    CapabilityData data{};
    if (!readSets(data)) return false;
    const Capabilities permitted = permittedIn(data);
    kept &= permitted;
    if (!holdsNothing(permitted) && (!narrowBoundingSet(kept) || !stopRootsRightsAtExec())) return false;
    return writeSets(kept) && setAmbient(kept) && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

bool becomeUser(uid_t user, gid_t group) noexcept {
    const int bits = ::prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    CapabilityData data{};
    // Raw system calls: glibc's own would signal threads that a forked child does not have.
    if (bits < 0 || ::prctl(PR_SET_SECUREBITS, bits | SECBIT_KEEP_CAPS, 0, 0, 0) != 0 ||
        ::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, group, group, group) != 0 ||
        ::syscall(SYS_setresuid, user, user, user) != 0 || !readSets(data)) {
        return false;
    }
    // The change of user took the effective set; the permitted one stayed, and comes back into effect.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    for (auto& half : data) half.effective = half.permitted;
    return ::syscall(SYS_capset, &header, data) == 0;
}

void limitPrograms(Capabilities rights) {
    programsRights = rights;
    programsAreLimited = true;
}

bool applyProgramsRights() noexcept {
    return !programsAreLimited || passOnlyToProgram(programsRights);
}

void setProgramsDescriptorLimit(rlimit limit) {
    programsLimit = limit;
    programsHaveALimit = true;
}

void applyProgramsDescriptorLimit() noexcept {
    if (programsHaveALimit) ::setrlimit(RLIMIT_NOFILE, &programsLimit);
}

void closeDescriptorsFrom(int lowest) noexcept {
    if (::syscall(SYS_close_range, lowest, ~0U, 0) == 0 || closeListed(lowest)) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    for (auto number = static_cast<rlim_t>(lowest); number < limit.rlim_cur; ++number) {
        ::close(static_cast<int>(number));
    }
}

} // namespace nimbrel::ProcessRights
