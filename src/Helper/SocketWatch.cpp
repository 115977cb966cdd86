/*
 * Watches the folder that holds a socket through inotify and reports events that bear the socket's
 * name. One thread polls two descriptors: inotify for changes and an eventfd that the destructor
 * writes to end the loop.
 */
#include "Helper/SocketWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>

#include "Helper/FileAccess.h"

namespace nimbrel {

std::optional<FileNode> FileNode::at(const std::string& path) {
    struct stat status{};
    // A link is identified as itself, and any failure of lstat reads as nothing there.
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileNode{status.st_dev, status.st_ino};
}

SocketWatch::SocketWatch(const std::string& socketPath, std::function<void()> changed)
    : inotify(checked(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))), stopSignal(checked(::eventfd(0, EFD_CLOEXEC))) {
    // "/run/x/a.sock" gives the folder "/run/x" and the name "a.sock"; for "/a.sock" the slash is
    // at 0, and the folder would otherwise be empty.
    std::size_t slash = socketPath.rfind('/');
    std::string folder = slash == 0 ? "/" : socketPath.substr(0, slash);
    constexpr std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    // Added before the thread starts, so a failure reaches the constructor's caller.
    checked(::inotify_add_watch(inotify.get(), folder.c_str(), changes | IN_ONLYDIR));
    watcher = std::thread([this, name = socketPath.substr(slash + 1), changed = std::move(changed)] {
        watchUntilStopped(name, changed);
    });
}

SocketWatch::~SocketWatch() {
    ::eventfd_write(stopSignal.get(), 1);
    // So `changed` must not destroy the watch: the thread would join itself.
    watcher.join();
}

void SocketWatch::watchUntilStopped(const std::string& name, const std::function<void()>& changed) const {
    std::array<pollfd, 2> waits{{{inotify.get(), POLLIN, 0}, {stopSignal.get(), POLLIN, 0}}};
    while (true) {
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at first: once a stop is signalled, changes still queued are not reported.
        if (waits[1].revents != 0) return;
        if (drainNaming(name)) changed();
    }
}

bool SocketWatch::drainNaming(const std::string& name) const {
    bool named = false;
    alignas(inotify_event) std::array<char, 4096> buffer;
    // The descriptor does not block, so this reads until the queue is empty, and a burst gives one
    // answer.
    for (ssize_t size = 0; (size = ::read(inotify.get(), buffer.data(), buffer.size())) > 0;) {
        for (const char* next = buffer.data(); next < buffer.data() + size;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(next);
            // A folder that is gone, or a queue that overflowed, may have hidden the change: look all the same.
            named |= (event.mask & (IN_IGNORED | IN_Q_OVERFLOW)) != 0 ||
                     (event.len > 0 && std::string_view(event.name) == name);
            // `len` counts the null padding after the name, so this lands on the next event.
            next += sizeof event + event.len;
        }
    }
    return named;
}

} // namespace nimbrel
