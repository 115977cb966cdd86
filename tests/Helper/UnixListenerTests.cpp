// A listener whose socket another program takes over. The same in the lab, against the installed helper.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/ThreadPriority.h"
#include "Helper/UnixListener.h"
#include "Platform/Sockets.h"
#include "Platform/UnixLineConnection.h"
#include "support/Scheduling.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

FileDescriptor listeningAt(const std::string& path) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto address = Sockets::unixAddress(path).value();
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket.get(), 8), 0);
    return socket;
}

int acceptedBy(const FileDescriptor& socket) {
    int count = 0;
    while (FileDescriptor(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC))) ++count;
    return count;
}

bool connects(const std::string& path) {
    return UnixLineConnection::connect(path, 0.1).has_value();
}

template <class Condition>
bool eventually(Condition condition) {
    for (int tries = 0; tries < 500; ++tries) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ReplacedSocket : public testing::TestWithParam<bool> {
protected:
    TemporaryDirectory directory;
    std::string path = directory / "sockets/daemon.sock";
    std::string away = directory / "sockets/away.sock";
    std::atomic<int> served = 0;
};

TEST_P(ReplacedSocket, IsBoundAgainAndTheOneThatTookItsPlaceGetsNoMore) {
    bool standIn = GetParam();
    testing::internal::CaptureStderr();
    UnixListener listener(path, std::nullopt, std::nullopt, [&](FileDescriptor, PeerCredentials) { ++served; });
    listener.resume();
    auto original = FileNode::at(path);

    FileDescriptor impostor;
    if (standIn) {
        // In one step, so that the listener cannot bind again before the stand-in is in place.
        impostor = listeningAt(away);
        ASSERT_EQ(::renameat2(AT_FDCWD, away.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE), 0);
    } else {
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    ASSERT_TRUE(eventually([&] {
        auto now = FileNode::at(path);
        return now && now != original && connects(path) && served > 0;
    }));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, testing::HasSubstr("сокет " + path + " подменён или удалён: привязываю его заново"));

    int before = served;
    for (int count = 0; count < 5; ++count) EXPECT_TRUE(connects(path));
    EXPECT_TRUE(eventually([&] { return served >= before + 5; }));
    if (standIn) {
        // Whatever it accepted came before the listener bound again; after that, nothing.
        (void)acceptedBy(impostor);
        EXPECT_TRUE(connects(path));
        EXPECT_EQ(acceptedBy(impostor), 0);
        // Through the name it was renamed to, a program that passes connections on reaches it no more.
        EXPECT_FALSE(connects(away));
    }
}

INSTANTIATE_TEST_SUITE_P(StandInOrNone, ReplacedSocket, testing::Bool());

TEST(UnixListener, LeavesItsOwnSocketAlone) {
    TemporaryDirectory directory;
    std::string path = directory / "daemon.sock";
    testing::internal::CaptureStderr();
    {
        UnixListener listener(path, std::nullopt, std::nullopt, [](FileDescriptor, PeerCredentials) {});
        listener.resume();
        auto node = FileNode::at(path);
        // Its neighbours come and go, as an update's socket does beside it.
        UnixListener neighbour(directory / "update.sock", std::nullopt, std::nullopt,
                               [](FileDescriptor, PeerCredentials) {});
        neighbour.resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(FileNode::at(path), node);
        EXPECT_TRUE(connects(path));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(FileNode::at(path));
}

/// Connects as `user` to the socket `name` in `folder`, from a process of its own, and leaves the connection for the
/// listener to serve. The process enters the folder before it gives up root, so that the folders above, such as a
/// private TMPDIR, need not let the user through.
void connectAs(uid_t user, const std::string& folder, const std::string& name) {
    auto address = Sockets::unixAddress(name).value();
    pid_t child = ::fork();
    if (child == 0) {
        int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        bool done = ::chdir(folder.c_str()) == 0 && ::setgroups(0, nullptr) == 0 &&
                    ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0 &&
                    ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not connect as " << user;
}

TEST(UnixListener, ServesEachUserAtItsPriorityAndWaitsForTheNextAhead) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may connect as another user and raise a thread again";
    constexpr uid_t member = 5002;
    TemporaryDirectory directory;
    ASSERT_EQ(::chmod(directory.path().c_str(), 0711), 0);
    std::string path = directory / "daemon.sock";
    struct Served {
        uid_t user;
        pid_t thread;
        Scheduling priority;
    };
    std::mutex lock;
    std::vector<Served> served;
    UnixListener listener(path, std::nullopt, member, [&](FileDescriptor, PeerCredentials peer) {
        std::scoped_lock held(lock);
        served.push_back({peer.user, static_cast<pid_t>(::gettid()), schedulingOf()});
    });
    listener.resume();
    auto servedSoFar = [&] {
        std::scoped_lock held(lock);
        return served;
    };

    connectAs(member, directory.path(), "daemon.sock");
    ASSERT_TRUE(eventually([&] { return servedSoFar().size() == 1; }));
    Served first = servedSoFar()[0];
    EXPECT_EQ(first.user, member);
    EXPECT_EQ(first.priority, (Scheduling{true, ThreadPriority::othersNice}));
    // Once the member's client is served, its thread waits for the next connection ahead of the others again.
    EXPECT_TRUE(eventually([&] { return schedulingOf(first.thread) == Scheduling{false, ThreadPriority::rootsNice}; }));

    connectAs(0, directory.path(), "daemon.sock");
    ASSERT_TRUE(eventually([&] { return servedSoFar().size() == 2; }));
    Served second = servedSoFar()[1];
    EXPECT_EQ(second.user, 0U);
    EXPECT_EQ(second.priority, (Scheduling{false, ThreadPriority::rootsNice}));
}

} // namespace
} // namespace nimbrel::test
