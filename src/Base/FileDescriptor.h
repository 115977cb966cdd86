#pragma once

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

namespace nimbrel {

/// The system's text for an errno value; unlike strerror(), safe on any thread.
inline std::string errorText(int code) {
    return std::generic_category().message(code);
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    /// Takes the result of a failed call too, and is then empty.
    explicit FileDescriptor(int owned) : descriptor(owned) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~FileDescriptor() { reset(); }

    explicit operator bool() const { return descriptor >= 0; }
    int get() const { return descriptor; }
    [[nodiscard]] int release() { return std::exchange(descriptor, -1); }

    void reset(int owned = -1) {
        if (int old = std::exchange(descriptor, owned); old >= 0) ::close(old);
    }

private:
    int descriptor = -1;
};

} // namespace nimbrel
