#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Base/FileDescriptor.h"
#include "Platform/ChildEnvironment.h"

namespace nimbrel {

/// Children inherit neither end by accident.
struct Pipe {
    /// Throws `std::system_error`.
    Pipe();

    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

/// For execve(): a pointer into each text, then a null. Throws `std::system_error` for a text with a null character,
/// which the program would see cut short.
std::vector<char*> nullTerminated(std::vector<std::string>& texts);

/// A running program. It is reaped when it ends, whether or not anyone still holds this. Callable from any thread.
class ChildProcess {
public:
    /// What becomes the child's three standard streams; an empty input is the null device.
    struct Streams {
        FileDescriptor input;
        FileDescriptor output;
        /// Empty to share the output.
        FileDescriptor errors;
    };

    /// The child gets no other descriptor, no signal of its is blocked or ignored, and it holds only the rights and the
    /// limit on descriptors that the process set for its programs (ProcessRights). Throws `std::system_error`.
    static std::shared_ptr<ChildProcess> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                               const ChildEnvironment::Variables& environment, Streams streams);

    /// The most descriptors that `forkProgram` hands on.
    static constexpr std::size_t mostDescriptors = 8;

    /// Forks and runs a program as `spawn` does, and returns its id for the caller to reap. `descriptors` become the
    /// program's own in their order, from 0: its three standard streams and any that it is told of. `prepare` runs in
    /// the child first, and may make only system calls: other threads of this process may hold any lock. The child is
    /// made with these of clone()'s `namespaces` flags (CLONE_NEWNS, CLONE_NEWPID). Throws `std::system_error` with
    /// the errno value that stopped the program before it began (`prepare`'s own when it returns false).
    static pid_t forkProgram(std::vector<std::string> commandLine, std::vector<std::string> environment,
                             std::span<const int> descriptors, const std::function<bool()>& prepare = {},
                             int namespaces = 0);

    /// A program that another process started and reaps, as the launcher does: `handle` (a pidfd) takes the signals,
    /// and `statusPipe` gives the status as an int once it has ended. A pipe that closes without one means that the
    /// program was killed with that process. Throws `std::system_error`.
    static std::shared_ptr<ChildProcess> adopt(int id, FileDescriptor handle, FileDescriptor statusPipe);

    int id() const { return pid; }
    /// Once it has ended: its exit status, or 128 plus the signal that ended it.
    std::optional<int> status() const;
    /// Becomes ready for poll() once `status` has a value.
    int endedDescriptor() const { return ended.readEnd.get(); }
    /// Does nothing after the end, when the id may be someone else's.
    void signal(int number);

private:
    ChildProcess() = default;
    void reapWhenEnded();
    void readStatus(const FileDescriptor& statusPipe);
    /// Waits on a thread of its own with `wait`, and kills the program when there is no thread to be had.
    static void watch(const std::shared_ptr<ChildProcess>& child, std::function<void()> wait);

    int pid = 0;
    FileDescriptor pidHandle;
    Pipe ended;
    mutable std::mutex lock;
    std::optional<int> exitStatus;
};

} // namespace nimbrel
