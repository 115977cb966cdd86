#include "Platform/Linux/ProgramConfinement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <system_error>

#include "Base/Text.h"
#include "Localization/L10n.h"
#include "Platform/ChildProcessRights.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

/// The name server switch of a program with a private hosts file: the system's own may ask systemd-resolved first,
/// which reads the real hosts file.
constexpr std::string_view privateNameServices = "hosts: files dns\n";
constexpr unsigned long quiet = MS_NOSUID | MS_NODEV | MS_NOEXEC;

[[noreturn]] void fail(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) fail(errno, path);
    return real;
}

bool isFolder(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// mountinfo's names escape a space, a tab, a line break and a backslash as three octal digits.
std::string unescaped(std::string_view field) {
    std::string name;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size()) {
            const auto digits = field.substr(at + 1, 3);
            if (std::ranges::all_of(digits, [](char digit) { return digit >= '0' && digit <= '7'; })) {
                name += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                at += 3;
                continue;
            }
        }
        name += field[at];
    }
    return name;
}

/// The outermost mount points beneath the folder, as this namespace's table lists them: a clone of each with all
/// beneath it carries the rest.
std::vector<std::string> outermostMountsBelow(const std::string& folder) {
    const FileDescriptor table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    const auto text = DescriptorIO::readAll(table.get());
    if (!text) fail(errno, "/proc/self/mountinfo");
    std::vector<std::string> points;
    for (const std::string& line : Text::splitNonEmpty(*text, '\n')) {
        const auto fields = Text::splitNonEmpty(line, ' ');
        if (fields.size() < 5) continue;
        std::string point = unescaped(fields[4]);
        if (point.starts_with(folder + "/")) points.push_back(std::move(point));
    }
    std::ranges::sort(points);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::erase_if(points, [&](const std::string& point) {
        return std::ranges::any_of(points, [&](const std::string& outer) { return point.starts_with(outer + "/"); });
    });
    return points;
}

FileDescriptor tunnelDevice(const std::string& name) {
    // As wireguard-go makes its own: with the packet information, which it reads.
    ifreq request{};
    if (name.size() >= sizeof request.ifr_name) fail(EINVAL, name);
    std::memcpy(request.ifr_name, name.data(), name.size());
    request.ifr_flags = IFF_TUN;
    FileDescriptor tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!tun || ::ioctl(tun.get(), TUNSETIFF, &request) != 0) fail(errno, name);
    return tun;
}

/// Root's, and readable for the program, which watches it; only root can connect.
FileDescriptor controlSocket(const std::string& folder, const std::string& path) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) fail(errno, folder);
    if (!isFolder(folder)) fail(ENOTDIR, folder);
    sockaddr_un address{.sun_family = AF_UNIX};
    if (path.size() >= sizeof address.sun_path) fail(ENAMETOOLONG, path);
    std::memcpy(address.sun_path, path.data(), path.size());
    // The program of a start before, ended, left its socket under this name.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(errno, path);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The socket's file gets this mode, less the umask, when it is bound.
    if (!socket || ::fchmod(socket.get(), 0644) != 0 ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
        fail(errno, path);
    }
    return socket;
}

/// Writes the text into a new file there and binds it over the target.
bool bindText(const char* file, std::string_view text, const char* target) noexcept {
    const int written = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (written < 0) return false;
    bool complete = true;
    for (std::size_t done = 0; complete && done < text.size();) {
        const ssize_t wrote = ::write(written, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        complete = wrote > 0;
        done += complete ? static_cast<std::size_t>(wrote) : 0;
    }
    ::close(written);
    return complete && ::mount(file, target, nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

MissingProgramUser::MissingProgramUser(const std::string& name)
    : std::system_error(ESRCH, std::generic_category()),
      user(name),
      text(tr("в системе нет пользователя %@, от имени которого он работает", name)) {}

void UserProgramHandover::removeSocket() const noexcept {
    struct stat status{};
    if (::lstat(socket.c_str(), &status) == 0 && status.st_dev == socketDevice && status.st_ino == socketInode) {
        ::unlink(socket.c_str());
        // Nothing of ours is left in /run once no program runs; a socket of a later one keeps the folder.
        ::rmdir(folder.c_str());
    }
}

ProgramConfinement::ProgramConfinement(const std::string& path, const std::optional<std::string>& privateHosts,
                                       const std::string& scratchDirectory, const Confinement& confinement)
    : realPath(resolved(path)),
      confined(confinement.enabled),
      hosts(privateHosts),
      scratch(scratchDirectory),
      hostsFile(scratchDirectory + "/hosts"),
      nameServicesFile(scratchDirectory + "/nsswitch.conf"),
      hasNameServices(::access("/etc/nsswitch.conf", F_OK) == 0) {
    const auto user = std::ranges::find(confinement.users, path, &UserProgram::program);
    if (user != confinement.users.end()) {
        asUser = *user;
        shared = SharedFolder{asUser->socketFolder, asUser->seenAs};
    }
    if (!confined) return;
    procMounts = outermostMountsBelow("/proc");
    procClones.assign(procMounts.size(), -1);
    std::ranges::copy_if(confinement.hiddenFolders, std::back_inserter(hiddenFolders), isFolder);
    for (const std::string& folder : hiddenFolders) {
        if (!realPath.starts_with(folder + "/")) continue;
        // What a self-update brings: the program's own file in a folder that the program must not see.
        if (realPath.find('/', folder.size() + 1) != std::string::npos) fail(EINVAL, realPath);
        executableFolder = folder;
    }
    if (!asUser) return;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwnam_r(asUser->user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // Without its user, the program does not start as root instead.
    // glibc says "not found" with 0; the manual allows these two as well.
    if (!found && (error == 0 || error == ENOENT || error == ESRCH)) throw MissingProgramUser(asUser->user);
    if (!found) fail(error, asUser->user);
    if (found->pw_uid == 0) fail(EPERM, asUser->user);
    account = Account{found->pw_uid, found->pw_gid};
}

int ProgramConfinement::namespaces() const {
    return CLONE_NEWNS | (confined ? CLONE_NEWPID : 0);
}

std::optional<UserProgramHandover> ProgramConfinement::handOver() const {
    if (!asUser) return std::nullopt;
    UserProgramHandover handover;
    handover.folder = asUser->socketFolder;
    handover.socket = asUser->socketFolder + "/" + asUser->tunnel + ".sock";
    handover.descriptors.push_back(tunnelDevice(asUser->tunnel));
    handover.descriptors.push_back(controlSocket(asUser->socketFolder, handover.socket));
    struct stat status{};
    if (::stat(handover.socket.c_str(), &status) != 0) fail(errno, handover.socket);
    handover.socketDevice = status.st_dev;
    handover.socketInode = status.st_ino;
    handover.environment = {"WG_TUN_FD=3", "WG_UAPI_FD=4"};
    return handover;
}

bool ProgramConfinement::enter() noexcept {
    // A mount namespace of the program alone, which sees what the machine mounts later and shows it nothing.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        return false;
    }
    if (hosts && !usePrivateHosts()) return false;
    if (confined && !(ownProc() && hideFolders() && ownRun())) return false;
    // Unconfined, the program still looks for its socket where it would make it, in the machine's /run.
    if (!confined && shared &&
        ((::mkdir(shared->seenAs.c_str(), 0755) != 0 && errno != EEXIST) ||
         ::mount(shared->machines.c_str(), shared->seenAs.c_str(), nullptr, MS_BIND, nullptr) != 0)) {
        return false;
    }
    if (confined && !becomeInit()) return false;
    // A change of user takes the parent's death signal away.
    return !account ||
           (ProcessRights::becomeUser(account->user, account->group) && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0);
}

/// The first process of a pid namespace gets no signal that it has no handler for, and a program installs its own
/// only some way into its start (openfortivpn once the tunnel is up): as the first, it would not end on a stop that
/// came earlier. So the first is this process, which passes each signal on to the program, reaps whatever ends in the
/// namespace, and ends with the program's status; its own end, killed, ends the namespace. Returns in the child,
/// which goes on to become the program.
bool ProgramConfinement::becomeInit() noexcept {
    sigset_t everything;
    sigfillset(&everything);
    sigset_t before;
    // Blocked before the fork, so that none comes between it and the wait.
    if (::sigprocmask(SIG_SETMASK, &everything, &before) != 0) return false;
    const pid_t program = ::fork();
    if (program < 0) return false;
    if (program == 0) return ::sigprocmask(SIG_SETMASK, &before, nullptr) == 0;
    passSignalsTo(program);
}

/// Holds no descriptor of the program's, so that its output ends with it, and only the right to signal it, which a
/// program of another user needs.
[[noreturn]] void ProgramConfinement::passSignalsTo(pid_t program) noexcept {
    ::prctl(PR_SET_NAME, "nimbrel-init");
    ProcessRights::closeDescriptorsFrom(0);
    if (!ProcessRights::passOnlyToProgram(capabilityBit(CAP_KILL))) {
        ::kill(program, SIGKILL);
    }
    sigset_t everything;
    sigfillset(&everything);
    while (true) {
        const int number = ::sigwaitinfo(&everything, nullptr);
        if (number != SIGCHLD) {
            if (number > 0) ::kill(program, number);
            continue;
        }
        int status = 0;
        for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
            if (ended == program) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
}

/// The files are on a tmpfs that nobody else sees, and that only the bound files outlast.
bool ProgramConfinement::usePrivateHosts() const noexcept {
    if (::mount("nimbrel-names", scratch.c_str(), "tmpfs", quiet, "mode=0755") != 0) return false;
    const bool bound =
        bindText(hostsFile.c_str(), *hosts, "/etc/hosts") &&
        (!hasNameServices || bindText(nameServicesFile.c_str(), privateNameServices, "/etc/nsswitch.conf"));
    return ::umount2(scratch.c_str(), MNT_DETACH) == 0 && bound;
}

/// The program is the first process of its pid namespace, whose /proc shows nothing of any other. What the service
/// manager mounted beneath the machine's /proc (/proc/sys read-only, the kernel's memory and log taken away) is cloned
/// first and put back in the same places.
bool ProgramConfinement::ownProc() noexcept {
    for (std::size_t index = 0; index < procMounts.size(); ++index) {
        procClones[index] = ::open_tree(AT_FDCWD, procMounts[index].c_str(),
                                        OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_NO_AUTOMOUNT);
        if (procClones[index] < 0) return false;
    }
    if (::mount("proc", "/proc", "proc", quiet, nullptr) != 0) return false;
    for (std::size_t index = 0; index < procMounts.size(); ++index) {
        if (::move_mount(procClones[index], "", AT_FDCWD, procMounts[index].c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
            return false;
        }
        ::close(procClones[index]);
    }
    return true;
}

bool ProgramConfinement::hideFolders() const noexcept {
    return std::ranges::all_of(hiddenFolders, [&](const std::string& folder) {
        if (folder == executableFolder) return hideAllButTheExecutable();
        return ::mount("nimbrel-hidden", folder.c_str(), "tmpfs", MS_RDONLY | quiet, "mode=0755,size=4k") == 0;
    });
}

/// The program's own file alone stays in its folder, read-only.
bool ProgramConfinement::hideAllButTheExecutable() const noexcept {
    const int file = ::open_tree(AT_FDCWD, realPath.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
    if (file < 0) return false;
    const unsigned long readOnly = MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV;
    const int placeholder =
        ::mount("nimbrel-hidden", executableFolder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=4k") == 0
            ? ::open(realPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755)
            : -1;
    const bool kept = placeholder >= 0 && ::close(placeholder) == 0 &&
                      ::move_mount(file, "", AT_FDCWD, realPath.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0 &&
                      ::mount(nullptr, realPath.c_str(), nullptr, readOnly, nullptr) == 0 &&
                      ::mount(nullptr, executableFolder.c_str(), nullptr, readOnly, nullptr) == 0;
    ::close(file);
    return kept;
}

/// An empty /run that cannot be written: no socket of systemd's, the bus's or the helper's, and no folder that pid 1,
/// udev or modprobe read. A user program finds its socket's folder there, which it cannot write either.
bool ProgramConfinement::ownRun() const noexcept {
    const int folder =
        shared ? ::open_tree(AT_FDCWD, shared->machines.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC) : -1;
    if (shared && folder < 0) return false;
    if (::mount("nimbrel-run", "/run", "tmpfs", quiet, "mode=0755,size=64k") != 0) return false;
    if (shared &&
        (::mkdir(shared->seenAs.c_str(), 0755) != 0 ||
         ::move_mount(folder, "", AT_FDCWD, shared->seenAs.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0 ||
         ::mount(nullptr, shared->seenAs.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | quiet, nullptr) != 0)) {
        return false;
    }
    if (folder >= 0) ::close(folder);
    return ::mount(nullptr, "/run", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | quiet, nullptr) == 0;
}

} // namespace nimbrel
