#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Base/FileDescriptor.h"
#include "Platform/ChildProcessRights.h"
#include "Platform/EnginePaths.h"
#include "Platform/Linux/ProgramConfinement.h"
#include "Platform/Linux/ResolvConf.h"

// The helper never holds the right to mount (CAP_SYS_ADMIN), so that neither it nor its programs can remount what the
// service manager made read-only. Two things still need that right: the tunnel programs, each started in pid and
// mount namespaces of its own where the helper's folders and the machine's /run are not there (and openfortivpn's
// private hosts file is bound), and the changes of /etc/resolv.conf, for which /etc has to be writable. A launcher,
// forked by the launcher's program before that gives the right up and becomes the helper, does these two and nothing
// else, on the helper's word over a socket. Nobody without CAP_SYS_PTRACE, which no process of the helper's holds, can
// read or write its memory or trace it.

namespace nimbrel {

/// Starts one of the programs that the launcher was given.
struct ProgramStart {
    static constexpr std::string_view caseName = "start";
    /// The path of one of them.
    std::string program;
    /// After the program's own path.
    std::vector<std::string> arguments;
    /// "NAME=value".
    std::vector<std::string> environment;
    /// What the program alone finds in /etc/hosts.
    std::optional<std::string> hosts;
};
BOOST_DESCRIBE_STRUCT(ProgramStart, (), (program, arguments, environment, hosts))

struct ResolvConfChange {
    static constexpr std::string_view caseName = "resolvConf";
    ResolvConfEdit::Kind kind;
    /// Base64: the file need not be UTF-8.
    std::string text;
};
BOOST_DESCRIBE_STRUCT(ResolvConfChange, (), (kind, text))

/// A start comes with its program's input, output and error descriptors.
using LauncherRequest = std::variant<ProgramStart, ResolvConfChange>;

/// A started program comes with a pidfd and the pipe on which its status follows.
struct LauncherReply {
    /// 0, or the errno value that stopped the request.
    int error = 0;
    int pid = 0;
    /// With ESRCH: the user that the program runs as, which the system does not have. A launcher older than the helper
    /// that a self-update brought leaves it out; an older helper reads the reply without it.
    std::optional<std::string> missingUser;
};
BOOST_DESCRIBE_STRUCT(LauncherReply, (), (error, pid, missingUser))

/// One datagram of the launcher's socket.
struct LauncherMessage {
    std::string bytes;
    std::vector<FileDescriptor> descriptors;
};

namespace PrivilegedLauncher {

/// What the launcher keeps: mounting, for its two jobs; writing a resolv.conf of another owner; making a program the
/// user that it runs as, and signalling it then; and what it takes to hand its program the rights of programs, and
/// only those.
Capabilities launchersRights();

/// The system user of wireguard-go, which the package's sysusers.d file makes.
inline constexpr const char* tunnelUser = "nimbrel-tunnel";

/// What the launcher is fixed to when it is forked: nothing of it comes from a request.
struct Setup {
    /// The only programs that it starts.
    std::vector<std::string> programs;
    /// Where a private hosts file is made, on a tmpfs that only the program's namespace sees.
    std::string scratchDirectory;
    Confinement confinement;
};

/// The helper's: its two tunnel programs, which find none of the folders that the helper writes (its secrets among
/// them), and wireguard-go as its own user.
Setup helpersSetup(const EnginePaths& paths);

/// A forked launcher.
struct Launched {
    /// The programs of its setup.
    std::vector<std::string> programs;
    /// The helper's end of its socket.
    FileDescriptor socket;
    /// A pidfd, which becomes readable when the launcher has ended.
    FileDescriptor process;
};

/// Forks the launcher, which then runs only the programs of `setup`. To be called while the process has a single
/// thread, and before it gives up mounting. The launcher ends with the thread that forked it, or when the socket
/// closes, and takes its programs along. Throws `std::system_error`.
Launched fork(const Setup& setup);

/// Throws `std::system_error`.
void send(int socket, std::string_view bytes, std::span<const int> descriptors = {});
/// Nothing once the other end has closed. Throws `std::system_error`.
std::optional<LauncherMessage> receive(int socket);

} // namespace PrivilegedLauncher
} // namespace nimbrel
