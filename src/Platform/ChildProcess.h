#pragma once

#include <memory>
#include <mutex>
#include <optional>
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

    /// The child gets no other descriptor, and no signal of its is blocked or ignored. Throws `std::system_error`.
    static std::shared_ptr<ChildProcess> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                               const ChildEnvironment::Variables& environment, Streams streams);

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

    int pid = 0;
    Pipe ended;
    mutable std::mutex lock;
    std::optional<int> exitStatus;
};

} // namespace nimbrel
