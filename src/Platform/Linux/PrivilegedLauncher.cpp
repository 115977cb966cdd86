#include "Platform/Linux/PrivilegedLauncher.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <list>
#include <thread>

#include "Base/Bytes.h"
#include "Base/JsonCoding.h"
#include "Platform/ChildProcess.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Linux/LinuxWireGuardDriver.h"

namespace nimbrel::PrivilegedLauncher {
namespace {

/// Far more than a start's arguments and environment, or a resolv.conf, take.
constexpr std::size_t largestMessage = 1 << 18;
constexpr std::size_t largestDescriptorCount = 3;

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct Running {
    pid_t pid;
    FileDescriptor handle;
    /// Where its status goes once it is reaped.
    FileDescriptor status;
    /// What the launcher made for it, which goes with it.
    std::optional<UserProgramHandover> handover;
};

/// A mount namespace of the calling thread alone, which sees what the machine mounts later and shows it nothing. The
/// kernel gives the thread its own root and working directory with it, and drops the namespace, with every mount in
/// it, when the thread ends.
bool ownMountNamespace() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
}

/// On a thread of its own, in a mount namespace of this change alone, where /etc is writable whatever the service
/// manager made of it.
int changeInPrivate(const ResolvConfEdit& edit) {
    // Without MS_RDONLY, on any kernel: mount_setattr() would take 5.12.
    constexpr unsigned long writable = MS_REMOUNT | MS_BIND;
    if (!ownMountNamespace() || ::mount("/etc", "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, "/etc", nullptr, writable, nullptr) != 0) {
        return errno;
    }
    // A resolv.conf that is a mount of its own is written in place, through that mount.
    if (::mount(nullptr, ResolvConf::path, nullptr, writable, nullptr) != 0 && errno != EINVAL && errno != ENOENT) {
        return errno;
    }
    try {
        applyResolvConfEdit(edit);
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    } catch (const FileStoreError& error) {
        return error.code;
    } catch (const std::exception&) {
        // Out of memory, say: the launcher, whose thread this is, goes on.
        return EIO;
    }
}

class Launcher {
public:
    Launcher(FileDescriptor connection, Setup fixed) : socket(std::move(connection)), setup(std::move(fixed)) {}

    [[noreturn]] void run() {
        while (true) {
            std::vector<pollfd> watched{{socket.get(), POLLIN, 0}};
            for (const Running& child : children) watched.push_back({child.handle.get(), POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;
            auto ready = watched.begin() + 1;
            std::erase_if(children, [&](Running& child) { return (ready++)->revents != 0 && reap(child); });
            if (watched.front().revents != 0) answer();
        }
    }

private:
    void answer() {
        try {
            std::optional<LauncherMessage> message = receive(socket.get());
            // The helper has gone, and the programs go with this process.
            if (!message) ::_exit(0);
            answer(decodeJson<LauncherRequest>(message->bytes, JsonStyle::helper), message->descriptors);
        } catch (const std::system_error& error) {
            reply({.error = error.code().value()});
        } catch (const std::exception&) {
            reply({.error = EINVAL});
        }
    }

    void answer(LauncherRequest request, const std::vector<FileDescriptor>& descriptors) {
        if (auto* start = std::get_if<ProgramStart>(&request)) return launch(*start, descriptors);
        const auto& change = std::get<ResolvConfChange>(request);
        auto text = base64Decoded(change.text);
        if (!text) return reply({.error = EINVAL});
        reply({.error = changeResolvConf({change.kind, std::string(asText(*text))})});
    }

    void reply(const LauncherReply& answer, std::span<const int> descriptors = {}) {
        try {
            send(socket.get(), encodeJson(answer, JsonStyle::helper), descriptors);
        } catch (const std::system_error&) {
            // The helper is going; the end of the socket will say so.
        }
    }

    void launch(ProgramStart& start, const std::vector<FileDescriptor>& streams) {
        const auto program = std::ranges::find(setup.programs, start.program);
        if (streams.size() != largestDescriptorCount || program == setup.programs.end()) {
            return reply({.error = EINVAL});
        }
        pid_t pid = 0;
        std::optional<UserProgramHandover> handover;
        try {
            // The launcher's own copy of the path, which no request wrote.
            ProgramConfinement confinement(*program, start.hosts, setup.scratchDirectory, setup.confinement);
            handover = confinement.handOver();
            std::vector<std::string> commandLine{confinement.executable()};
            commandLine.insert(commandLine.end(), start.arguments.begin(), start.arguments.end());
            std::vector<int> descriptors{streams[0].get(), streams[1].get(), streams[2].get()};
            if (handover) {
                for (const FileDescriptor& given : handover->descriptors) descriptors.push_back(given.get());
                start.environment.insert(start.environment.end(), handover->environment.begin(),
                                         handover->environment.end());
            }
            // Worked out before the fork: the child only makes its system calls.
            auto enter = [&confinement] { return confinement.enter(); };
            pid = ChildProcess::forkProgram(std::move(commandLine), start.environment, descriptors, enter,
                                            confinement.namespaces());
        } catch (const MissingProgramUser& missing) {
            return reply({.error = missing.code().value(), .missingUser = missing.user});
        } catch (const std::system_error& error) {
            if (handover) handover->removeSocket();
            return reply({.error = error.code().value()});
        }
        // The program holds its TUN device and its socket alone, and they end with it.
        if (handover) handover->descriptors.clear();
        // Not glibc's wrapper, whose header its version 2.36 declares without C linkage.
        FileDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!handle) {
            const int error = errno;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            if (handover) handover->removeSocket();
            return reply({.error = error});
        }
        Pipe status;
        reply({.pid = pid}, std::array{handle.get(), status.readEnd.get()});
        children.push_back({pid, std::move(handle), std::move(status.writeEnd), std::move(handover)});
    }

    /// True once the child has been reaped.
    static bool reap(Running& child) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(child.handle.get()), &info, WEXITED | WNOHANG) != 0 ||
            info.si_pid == 0) {
            return false;
        }
        if (child.handover) child.handover->removeSocket();
        int status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        std::ignore =
            DescriptorIO::writeAll(child.status.get(), {reinterpret_cast<const char*>(&status), sizeof status});
        return true;
    }

    /// Not in a forked child, which could run nothing but system calls: a thread that ends before the next request,
    /// so that the launcher forks its programs with a single thread again.
    static int changeResolvConf(const ResolvConfEdit& edit) {
        int error = 0;
        try {
            std::thread([&] { error = changeInPrivate(edit); }).join();
        } catch (const std::system_error& failure) {
            return failure.code().value();
        }
        return error;
    }

    FileDescriptor socket;
    Setup setup;
    std::list<Running> children;
};

/// In the forked launcher, before anything else: it keeps nothing of the helper's but the socket.
[[noreturn]] void serve(FileDescriptor socket, pid_t helper, Setup setup) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != helper) ::_exit(0);
    ::prctl(PR_SET_NAME, "nimbrel-launch");
    // A stop of the helper, from a terminal too, still needs the launcher to put resolv.conf back.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Nobody may read its memory, which holds the path that it writes, or trace it.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(0);
    try {
        ProcessRights::keepOnly(launchersRights());
        ProcessRights::limitPrograms(ProcessRights::forPrograms());
    } catch (const std::system_error&) {
        ::_exit(0);
    }
    constexpr int kept = STDERR_FILENO + 1;
    if (socket.get() != kept) {
        if (::dup2(socket.get(), kept) != kept) ::_exit(0);
        socket.reset(kept);
    }
    ProcessRights::closeDescriptorsFrom(kept + 1);
    Launcher(std::move(socket), std::move(setup)).run();
}

} // namespace

Capabilities launchersRights() {
    return capabilityBit(CAP_SYS_ADMIN) | capabilityBit(CAP_DAC_OVERRIDE) | capabilityBit(CAP_SETPCAP) |
           capabilityBit(CAP_SETUID) | capabilityBit(CAP_SETGID) | capabilityBit(CAP_KILL) |
           ProcessRights::forPrograms();
}

Setup helpersSetup(const EnginePaths& paths) {
    return {
        .programs = {paths.openFortiVPN(), paths.wireGuardGo()},
        .scratchDirectory = paths.runDirectory,
        .confinement =
            {
                .hiddenFolders = {paths.binDirectory, paths.supportDirectory, paths.logDirectory, paths.runDirectory,
                                  paths.resolverDirectory},
                .users = {{
                    .program = paths.wireGuardGo(),
                    .user = tunnelUser,
                    .tunnel = LinuxWireGuardDriver::interface,
                    .socketFolder = paths.wireGuardSocketDirectory,
                    // Where wireguard-go 0.0.20220316 looks, whatever it is told: /var/run, which is /run.
                    .seenAs = "/run/wireguard",
                }},
            },
    };
}

Launched fork(const Setup& setup) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) fail("socketpair");
    FileDescriptor helperEnd(ends[0]);
    FileDescriptor launcherEnd(ends[1]);
    const pid_t helper = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        helperEnd.reset();
        serve(std::move(launcherEnd), helper, setup);
    }
    FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        errno = error;
        fail("pidfd_open");
    }
    return {setup.programs, std::move(helperEnd), std::move(process)};
}

void send(int socket, std::string_view bytes, std::span<const int> descriptors) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    while (::sendmsg(socket, &message, MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) fail("sendmsg");
    }
}

std::optional<LauncherMessage> receive(int socket) {
    LauncherMessage received{.bytes = std::string(largestMessage, '\0')};
    iovec part{received.bytes.data(), received.bytes.size()};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * largestDescriptorCount));
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t size = 0;
    while ((size = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0) {
        if (errno != EINTR) fail("recvmsg");
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t index = 0; index < count; ++index) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
            received.descriptors.emplace_back(descriptor);
        }
    }
    if (size == 0) return std::nullopt;
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        errno = EMSGSIZE;
        fail("recvmsg");
    }
    received.bytes.resize(static_cast<std::size_t>(size));
    return received;
}

} // namespace nimbrel::PrivilegedLauncher
