#include "Helper/UnixListener.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "Base/ScopeExit.h"
#include "Base/ThreadPriority.h"
#include "Helper/FileAccess.h"
#include "Helper/HelperLog.h"
#include "Localization/L10n.h"
#include "Platform/LocalFileStore.h"
#include "Platform/Sockets.h"

namespace nimbrel {
namespace {

/// Behind root's threads and the engine's queue, which a user's connect-and-close loop must not slow, and ahead of
/// the threads that serve users other than root, so that the backlog drains while those wait for the processor.
/// Accepting a connection of such a loop and closing it again costs the helper tens of microseconds each time: at
/// nice -10, the loops of four members took half of one processor from the engine's queue.
constexpr int acceptingNice = 5;

} // namespace

UnixListener::UnixListener(std::string socketPath, std::optional<uid_t> owner, std::optional<gid_t> group,
                           Serve serveConnection, Limits limits)
    : path(std::move(socketPath)),
      owner(owner),
      group(group),
      serve(std::move(serveConnection)),
      limits(limits),
      // A thread waits for the next connection ahead of the others, so that root's is taken at once, and serves each
      // at the priority of its user.
      connections([] { ThreadPriority::settle(ThreadPriority::rootsNice); }) {
    // Outside the service, which makes it before the start, only the helper makes it.
    LocalFileStore().ensureDirectory(path.substr(0, path.rfind('/')), 0755);
    bind();
}

void UnixListener::bind() {
    // Made under another name, so that whoever sees the path finds it listening and with its final rights.
    std::string draft = path + ".new";
    ::unlink(draft.c_str());
    try {
        auto address = Sockets::unixAddress(draft);
        if (!address) throw std::system_error(ENAMETOOLONG, std::generic_category());
        FileDescriptor made(checked(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
        checked(::bind(made.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address));
        checked(::chown(draft.c_str(), owner.value_or(-1), group.value_or(-1)));
        checked(::chmod(draft.c_str(), 0660));
        checked(::listen(made.get(), limits.backlog));
        checked(::rename(draft.c_str(), path.c_str()));
        boundNode = FileNode::at(path);
        // A client of the socket that was there before, and a program that passes connections on to it, are heard
        // no more; those that waited in its backlog connect again.
        if (socket) ::shutdown(socket.get(), SHUT_RDWR);
        acceptors.clear();
        socket = std::move(made);
    } catch (const std::system_error& error) {
        ::unlink(draft.c_str());
        throw std::system_error(error.code(), path);
    }
}

void UnixListener::resume() {
    std::lock_guard lock(binding);
    startAccepting();
    watch.emplace(path, [this] { bindAgainIfReplaced(); });
}

void UnixListener::startAccepting() {
    for (int count = 0; count < limits.acceptingThreads; ++count)
        acceptors.emplace_back([this, listening = socket.get()] { acceptUntilShutDown(listening); });
}

void UnixListener::close() {
    if (closed.exchange(true)) return;
    watch.reset();
    std::lock_guard lock(binding);
    ::unlink(path.c_str());
    ::shutdown(socket.get(), SHUT_RDWR);
    acceptors.clear();
}

void UnixListener::bindAgainIfReplaced() {
    std::lock_guard lock(binding);
    if (closed || (boundNode && FileNode::at(path) == boundNode)) return;
    HelperLog::write(fmt::format(
        untranslated("сокет {} подменён или удалён: привязываю его заново, прежний больше не принимает"), path));
    try {
        bind();
        startAccepting();
    } catch (const std::system_error& error) {
        // The one it had still serves those who reach it.
        HelperLog::write(fmt::format(untranslated("не удалось привязать сокет заново: {}"), error.what()));
    }
}

void UnixListener::acceptUntilShutDown(int listening) {
    ThreadPriority accepting(acceptingNice);
    while (true) {
        if (FileDescriptor accepted{::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)}) {
            hand(std::move(accepted));
        } else if (closed || errno == EINVAL) {
            return;
        } else {
            // Out of descriptors or memory: the connection stays in the backlog, and trying at once would spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

void UnixListener::hand(FileDescriptor accepted) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(accepted.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
    // Another user's connection is handed over at the accepting priority, and not behind it: a thread that the
    // scheduler sets aside there accepts nothing meanwhile, and root's connection waited in the backlog while all eight
    // were set aside at once. Root's goes ahead.
    ThreadPriority handing(peer.uid == 0 ? ThreadPriority::rootsNice : acceptingNice);
    if (!enter(peer.uid)) return;
    connections.async([this, peer, descriptor = accepted.release()] {
        ThreadPriority serving = ThreadPriority::forUser(peer.uid);
        ScopeExit leave([this, user = peer.uid] { this->leave(user); });
        try {
            serve(FileDescriptor(descriptor), {peer.uid, peer.gid, peer.pid});
        } catch (const std::exception& error) {
            HelperLog::write(path + ": " + error.what());
        }
    });
}

bool UnixListener::enter(uid_t user) {
    return held.withLock([&](Held& now) {
        bool isRoot = user == 0;
        int room = limits.connections;
        if (isRoot) {
            room += limits.keptForFewer + limits.keptForRoot;
        } else if (holdsFewer(now, user)) {
            room += limits.keptForFewer;
        }
        if (now.total >= room) return false;
        if (!isRoot && now.of(user) >= limits.perUser) return false;
        ++now.byUser[user], ++now.total;
        return true;
    });
}

int UnixListener::Held::of(uid_t user) const {
    auto mine = byUser.find(user);
    return mine == byUser.end() ? 0 : mine->second;
}

bool UnixListener::holdsFewer(const Held& now, uid_t user) const {
    // Flooders that have just lost a connection hold fewer than the others, but never fewer than their share.
    auto others =
        std::ranges::count_if(now.byUser, [&](const auto& each) { return each.first != 0 && each.first != user; });
    return (now.of(user) + 1) * (others + 1) <= limits.connections;
}

void UnixListener::leave(uid_t user) {
    held.withLock([&](Held& now) {
        --now.total;
        if (--now.byUser[user] == 0) now.byUser.erase(user);
    });
}

} // namespace nimbrel
