#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Base/FileDescriptor.h"

namespace nimbrel {

/// Which file a path leads to, without following a link.
struct FileNode {
    dev_t device;
    ino_t node;

    /// Nothing when nothing is there.
    static std::optional<FileNode> at(const std::string& path);
    bool operator==(const FileNode&) const = default;
};

/// Hears, on a thread of its own, whenever the name of a socket in its folder is removed, renamed or made anew: a
/// program that renames the socket away and binds its own in its place gets each new client, and could pass it on.
class SocketWatch {
public:
    /// `changed` runs on the watch's thread, once for each burst of changes to the name. Throws std::system_error.
    SocketWatch(const std::string& socketPath, std::function<void()> changed);
    /// Waits for a `changed` that is running.
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

private:
    void watchUntilStopped(const std::string& name, const std::function<void()>& changed) const;
    /// Whether an event named the socket.
    bool drainNaming(const std::string& name) const;

    FileDescriptor inotify;
    FileDescriptor stopSignal;
    std::thread watcher;
};

} // namespace nimbrel
