#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Base/FileDescriptor.h"

// To the rest of the machine, uid 0 without a single capability is still root: pid 1 and the bus obey it, /run is its
// own, and every other root process is its to signal. So a tunnel program runs as a user of its own where it can, and
// each one, root or not, in namespaces where none of that is there: it sees and signals only its own processes, and
// finds an empty /run, and none of the helper's folders.

namespace nimbrel {

/// A program that runs as a system user of its own, as wireguard-go can. The launcher makes what that user could not,
/// as root: the TUN device, and its control socket in a folder of /run that the helper reaches. The program gets them
/// as descriptors 3 and 4, as wireguard-go takes them (`WG_TUN_FD`, `WG_UAPI_FD`), and finds the folder at `seenAs`
/// in its own /run, where it watches that the socket stays.
struct UserProgram {
    std::string program;
    std::string user;
    /// The TUN device's name, and the socket's: `socketFolder`/`tunnel`.sock.
    std::string tunnel;
    std::string socketFolder;
    std::string seenAs;
};

/// What the launcher's programs find of the machine.
struct Confinement {
    /// Off only in the lab's control, which shows what a program reaches without its namespaces and its user.
    bool enabled = true;
    /// Not there for any program: an empty folder that cannot be written stands over each of these that exists.
    std::vector<std::string> hiddenFolders;
    std::vector<UserProgram> users;
};

/// The descriptors that a user program needs beyond its three streams, and the socket that goes when it has ended.
struct UserProgramHandover {
    std::vector<FileDescriptor> descriptors;
    std::vector<std::string> environment;
    std::string folder;
    std::string socket;
    /// The bound socket's own, so that a later program's socket under that name is left alone.
    dev_t socketDevice = 0;
    ino_t socketInode = 0;

    /// Once the program has ended.
    void removeSocket() const noexcept;
};

/// The system has no user of the name that a program is to run as: it does not start, as root or otherwise. Says so
/// and names the user, where the errno's own words ("No such process") would tell the reader nothing.
class MissingProgramUser : public std::system_error {
public:
    explicit MissingProgramUser(const std::string& name);

    const char* what() const noexcept override { return text.c_str(); }

    std::string user;

private:
    std::string text;
};

/// Everything that one start does between fork() and execve(), worked out before the fork: the child makes only system
/// calls. Throws `std::system_error`.
class ProgramConfinement {
public:
    ProgramConfinement(const std::string& program, const std::optional<std::string>& hosts,
                       const std::string& scratchDirectory, const Confinement& confinement);

    /// The program's own file, which the hidden folders may hold under the name that a request gives.
    const std::string& executable() const { return realPath; }
    /// clone()'s flags for its namespaces.
    int namespaces() const;
    /// What a user program is given; nothing for the others.
    std::optional<UserProgramHandover> handOver() const;

    /// In the child, before its program begins. False, with errno set, when it cannot be confined.
    bool enter() noexcept;

private:
    struct Account {
        uid_t user;
        gid_t group;
    };
    struct SharedFolder {
        std::string machines;
        std::string seenAs;
    };

    bool usePrivateHosts() const noexcept;
    bool ownProc() noexcept;
    bool hideFolders() const noexcept;
    bool hideAllButTheExecutable() const noexcept;
    bool ownRun() const noexcept;
    bool becomeInit() noexcept;
    [[noreturn]] static void passSignalsTo(pid_t program) noexcept;

    std::string realPath;
    bool confined;
    std::optional<std::string> hosts;
    std::string scratch;
    std::string hostsFile;
    std::string nameServicesFile;
    bool hasNameServices = false;
    /// The mounts beneath /proc, which the service manager made read-only or took away: the fresh /proc of the
    /// program's pid namespace gets them again, as clones made in the child.
    std::vector<std::string> procMounts;
    std::vector<int> procClones;
    std::vector<std::string> hiddenFolders;
    /// The hidden folder that holds the program's own file, if one does.
    std::string executableFolder;
    std::optional<UserProgram> asUser;
    std::optional<SharedFolder> shared;
    std::optional<Account> account;
};

} // namespace nimbrel
